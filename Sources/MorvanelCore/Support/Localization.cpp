#include "MorvanelCore/Support/Localization.h"

#include <mutex>
#include <shared_mutex>

namespace morvanel {
namespace {

struct State {
    std::shared_mutex mutex;
    std::string language = "en";
    std::map<std::string, Localization::Table, std::less<>> tables;
};

State& state() {
    static State s;
    return s;
}

} // namespace

std::string Localization::text(std::string_view english) {
    auto& s = state();
    std::shared_lock lock(s.mutex);
    if (auto t = s.tables.find(s.language); t != s.tables.end()) {
        if (auto e = t->second.find(english); e != t->second.end()) return e->second;
    }
    return std::string(english);
}

std::string Localization::substitute(std::string_view pattern, const std::vector<std::string>& values) {
    std::string out;
    out.reserve(pattern.size() + 16);
    size_t next = 0;
    for (size_t i = 0; i < pattern.size();) {
        if (pattern[i] == '%') {
            size_t len = 0;
            if (pattern.substr(i, 2) == "%@") {
                len = 2;
            } else if (pattern.substr(i, 4) == "%lld") {
                len = 4;
            }
            if (len > 0) {
                if (next < values.size()) out += values[next];
                ++next;
                i += len;
                continue;
            }
        }
        out += pattern[i++];
    }
    return out;
}

std::string Localization::format(std::string_view english, const std::vector<std::string>& values) {
    return substitute(text(english), values);
}

void Localization::setLanguage(std::string_view language) {
    std::string code(language.substr(0, language.find_first_of("_-.@")));
    auto& s = state();
    std::unique_lock lock(s.mutex);
    s.language = code.empty() ? "en" : code;
}

std::string Localization::language() {
    auto& s = state();
    std::shared_lock lock(s.mutex);
    return s.language;
}

void Localization::registerTable(std::string language, Table table) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    s.tables[std::move(language)] = std::move(table);
}

} // namespace morvanel
