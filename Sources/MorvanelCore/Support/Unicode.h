#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvanel {

/// Unicode helpers over UTF-8 text, backed by ICU.
struct Unicode {
    /// Canonically composed form (NFC). Invalid UTF-8 is first repaired with U+FFFD.
    static std::string nfc(std::string_view text);
    /// Full Unicode lower case (locale-independent).
    static std::string lowercased(std::string_view text);
    /// Valid UTF-8 as is; each invalid sequence replaced by U+FFFD.
    static std::string lossyUTF8(std::string_view bytes);
    static bool isValidUTF8(std::string_view bytes);
    /// The code points of valid UTF-8 `bytes`; nullopt when any sequence is invalid (overlong, a surrogate, past
    /// U+10FFFF, cut short).
    static std::optional<std::u32string> codePoints(std::string_view bytes);
    /// Plain string order: code points of the NFC forms, case-sensitive.
    static bool plainLess(std::string_view a, std::string_view b);
    /// Localized standard compare (case-insensitive, digits as numbers) for lists shown to the user.
    /// Returns <0, 0, >0.
    static int localizedStandardCompare(std::string_view a, std::string_view b);
    /// The bytes whose plain order is the localized standard order of the texts: two keys compare as their texts
    /// do under `localizedStandardCompare`. For sorting many texts, each made once.
    static std::string localizedSortKey(std::string_view text);
};

/// Comparator for std::sort / std::map in plain string order.
struct PlainStringLess {
    bool operator()(std::string_view a, std::string_view b) const { return Unicode::plainLess(a, b); }
};

} // namespace morvanel
