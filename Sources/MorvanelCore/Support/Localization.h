#pragma once

#include <fmt/format.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace morvanel {

/// Every user-visible sentence goes through here, keyed by its English text. A sentence with values is
/// looked up whole, with "%@" (text) and "%lld" (whole number) standing for the values; the values are put in
/// one left-to-right pass, so a value that itself holds "%@" is never expanded again.
class Localization {
public:
    using Table = std::map<std::string, std::string, std::less<>>;

    /// The translation of `english` in the current language, or `english` itself.
    static std::string text(std::string_view english);

    /// Looks `english` up, then puts `values` in place of its placeholders, in order. Missing values leave
    /// the placeholder out; surplus values are ignored.
    static std::string format(std::string_view english, const std::vector<std::string>& values);

    /// The one-pass insertion alone (no lookup).
    static std::string substitute(std::string_view pattern, const std::vector<std::string>& values);

    /// Chooses the language ("en", "de", ...; a region such as "de_DE.UTF-8" is cut to its language).
    /// An unknown language falls back to English.
    static void setLanguage(std::string_view language);
    static std::string language();

    /// Adds or replaces the table of one language.
    static void registerTable(std::string language, Table table);
};

/// Shorthand: tr("Removed %lld items", 3), tr("Open %@", name). Values are formatted with {fmt}.
template <typename... Args>
std::string tr(std::string_view english, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return Localization::text(english);
    } else {
        return Localization::format(english, {fmt::format("{}", args)...});
    }
}

} // namespace morvanel
