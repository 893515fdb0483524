#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvanel {

/// Text as the user sees it: a character is an extended grapheme cluster, and its kind is decided by its
/// first Unicode scalar. Text is UTF-8; invalid sequences are first repaired with U+FFFD.
struct Characters {
    /// The characters of a text, in order, each as its own UTF-8 piece.
    static std::vector<std::string> split(std::string_view text);
    static size_t count(std::string_view text);

    /// First scalar has a Unicode numeric type (decimal, digit or numeric).
    static bool isNumber(std::string_view character);
    /// First scalar has the Unicode Alphabetic property.
    static bool isLetter(std::string_view character);
    /// First scalar has the Unicode White_Space property.
    static bool isWhitespace(std::string_view character);

    /// White space of any kind, line breaks included.
    static bool isWhitespaceOrNewline(char32_t scalar);
    /// White space without line breaks (space, tab and the other spaces).
    static bool isWhitespaceOnly(char32_t scalar);

    /// Removes white space and line breaks from both ends.
    static std::string trimmed(std::string_view text);
    /// Removes white space (line breaks stay) from both ends; `alsoCommas` removes "," as well.
    static std::string trimmedOfSpaces(std::string_view text, bool alsoCommas = false);

    /// Whether `text` ends with `suffix`, character by character, canonically equivalent forms being equal.
    static bool hasSuffix(std::string_view text, std::string_view suffix);
    /// Whether `text` begins with `prefix`, character by character, canonically equivalent forms being equal.
    static bool hasPrefix(std::string_view text, std::string_view prefix);
    /// The text without its first `n` characters.
    static std::string dropFirst(std::string_view text, size_t n);
    /// The text without its last `n` characters.
    static std::string dropLast(std::string_view text, size_t n);
};

} // namespace morvanel
