#include "HostText.h"
#include "MorvanelCore/Support/Unicode.h"

#include <cstdlib>
#include <mutex>

namespace morvanel::probebay {

namespace {

const HostText::Table* gTable = nullptr;
std::once_flag gTableOnce;

} // namespace

std::string HostText::preferredLanguage() {
    if (const char* chosen = std::getenv("MVNL_LANGUAGE")) {
        return chosen; // set, even when empty: a language without a table means the English texts
    }
    // The user's preferred languages as the locale names them (LANGUAGE may list several, separated by colons);
    // the first of them that the host carries (English, or one with a table) wins.
    std::string_view list;
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(name); value && *value) {
            list = value;
            break;
        }
    }
    while (!list.empty()) {
        const std::size_t colon = list.find(':');
        const std::string_view language = list.substr(0, colon);
        list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
        if (language.substr(0, language.find_first_of("_-.@")) == "en" || tableFor(language)) {
            return std::string(language);
        }
    }
    return "en";
}

const HostText::Table* HostText::tableFor(std::string_view language) {
    // "de_DE.UTF-8", "de-DE" and "de" all choose the German table.
    const std::string_view base = language.substr(0, language.find_first_of("_-.@"));
    for (const auto& [name, table] : tables()) {
        if (base == name) {
            return &table;
        }
    }
    return nullptr;
}

std::string HostText::substitute(std::string_view text, std::string_view argument) {
    std::string result;
    std::size_t at = 0;
    while (true) {
        const std::size_t mark = text.find("%@", at);
        if (mark == std::string_view::npos) {
            result += text.substr(at);
            return result;
        }
        result += text.substr(at, mark - at);
        result += argument;
        at = mark + 2;
    }
}

std::string HostText::lookUp(const Table* table, std::string_view key, std::string_view argument) {
    std::string_view text = key;
    if (table) {
        if (const auto found = table->find(key); found != table->end()) {
            text = found->second;
        }
    }
    return substitute(text, Unicode::isValidUTF8(argument) ? argument : std::string_view{});
}

std::string T(std::string_view key, std::string_view argument) {
    std::call_once(gTableOnce, [] { gTable = HostText::tableFor(HostText::preferredLanguage()); });
    return HostText::lookUp(gTable, key, argument);
}

} // namespace morvanel::probebay
