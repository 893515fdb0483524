/*
 * Cuts a package or bundle identifier down to the part that related packages share, by dropping
 * one trailing word that names a format or a role. Words are looked up in lower case, while the
 * stem keeps the identifier's own case.
 */
#include "MorvanelCore/Removal/PackageFamily.h"

#include "MorvanelCore/Support/Unicode.h"

#include <vector>

namespace morvanel {

const std::set<std::string, std::less<>>& PackageFamily::suffixes() {
    static const std::set<std::string, std::less<>> words = {
        "vst3",       "vst",        "vst2",      "au",          "aax",     "clap",    "component",
        "components", "standalone", "app",       "application", "plugin",  "plugins", "pkg",
        "presets",    "preset",     "resources", "content",     "common",  "data",    "support",
        "preflight",  "postflight", "images",    "manual",      "manuals", "docs",    "documentation",
        "uninstall",  "uninstaller"};
    return words;
}

const std::set<std::string, std::less<>>& PackageFamily::genericStems() {
    static const std::set<std::string, std::less<>> words = {"pkg",       "plugin",  "plugins", "audio",
                                                             "installer", "package", "packages"};
    return words;
}

std::optional<std::string> PackageFamily::stem(std::string_view identifier) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= identifier.size()) {
        const size_t dot = identifier.find('.', start);
        const size_t end = dot == std::string_view::npos ? identifier.size() : dot;
        // Empty parts are skipped, so "com..acme.synth" gives the same parts as "com.acme.synth".
        if (end > start) parts.emplace_back(identifier.substr(start, end - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() <= 2) return std::nullopt;

    // At most one ending goes: "com.acme.synth.app.vst3" becomes "com.acme.synth.app".
    if (suffixes().count(Unicode::lowercased(parts.back()))) {
        parts.pop_back();
    } else {
        const std::string& last = parts.back();
        // Only the text after the last "-" or "_" is tested: "com.acme.my-synth_AAX" becomes
        // "com.acme.my-synth".
        const size_t cut = last.find_last_of("-_");
        if (cut != std::string::npos && suffixes().count(Unicode::lowercased(last.substr(cut + 1))))
            parts.back() = last.substr(0, cut);
    }
    // Counted again because a part may have gone: "com.acme.vst3" keeps two parts and has no stem.
    // "com.acme.plugin-vst3" has none either, as it would end in "plugin".
    if (parts.size() <= 2 || genericStems().count(Unicode::lowercased(parts.back()))) return std::nullopt;
    std::string out = parts.front();
    for (size_t i = 1; i < parts.size(); ++i) out += "." + parts[i];
    return out;
}

} // namespace morvanel
