#include "MorvanelCore/Support/NameKey.h"

#include "MorvanelCore/Support/Characters.h"
#include "MorvanelCore/Support/Regex.h"
#include "MorvanelCore/Support/Unicode.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace morvanel {
namespace {

const Regex& formatSuffixRegex() {
    static const Regex regex(NameKey::formatSuffix, Regex::Case::insensitive);
    return regex;
}

/// Full-width and half-width forms (and the ideographic space) are their ordinary characters.
bool isWidthVariant(UChar32 c) {
    return c == 0x3000 || (c >= 0xFF00 && c <= 0xFFEF);
}

/// Case, diacritic and width folding without a locale: width variants take their compatibility form, marks
/// that sit on a letter are dropped from the canonical decomposition, and case is folded.
icu::UnicodeString folded(const icu::UnicodeString& input) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return input;

    icu::UnicodeString widthFolded;
    for (int32_t i = 0; i < input.length();) {
        const UChar32 c = input.char32At(i);
        i += U16_LENGTH(c);
        if (isWidthVariant(c)) {
            icu::UnicodeString one(c);
            status = U_ZERO_ERROR;
            const icu::UnicodeString mapped = nfkc->normalize(one, status);
            widthFolded += U_SUCCESS(status) ? mapped : one;
        } else {
            widthFolded += c;
        }
    }

    status = U_ZERO_ERROR;
    const icu::UnicodeString decomposed = nfd->normalize(widthFolded, status);
    if (U_FAILURE(status)) return widthFolded;
    icu::UnicodeString bare;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        if (u_charType(c) != U_NON_SPACING_MARK) bare += c;
    }
    bare.foldCase();
    bare.toLower(icu::Locale::getRoot());
    status = U_ZERO_ERROR;
    const icu::UnicodeString composed = nfc->normalize(bare, status);
    return U_SUCCESS(status) ? composed : bare;
}

bool isASCII(std::string_view text) {
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) { // eight bytes at a time
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080ull) return false;
    }
    for (; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    return true;
}

/// The key character of each ASCII character: itself for a lower-case letter or a digit, its lower case for an
/// upper-case letter, none (0) for the rest.
constexpr std::array<char, 0x80> kASCIIKeyCharacter = [] {
    std::array<char, 0x80> table{};
    for (int c = 0; c < 0x80; ++c)
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            table[c] = static_cast<char>(c);
        else if (c >= 'A' && c <= 'Z')
            table[c] = static_cast<char>(c - 'A' + 'a');
    return table;
}();

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// Whether ASCII `text` could hold a format tag. Every tag holds "vst", "au", "aax", "clap" or "64"; in ASCII
/// text, where no other character folds to these letters, a text holding none of them (in any case) holds no
/// tag and needs no search.
bool asciiMayHoldFormatTag(std::string_view text) {
    const auto at = [&](size_t i, std::string_view rest) {
        if (text.size() - i < rest.size()) return false;
        for (size_t k = 0; k < rest.size(); ++k)
            if (asciiLower(text[i + k]) != rest[k]) return false;
        return true;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        switch (asciiLower(text[i])) {
        case 'v':
            if (at(i + 1, "st")) return true;
            break;
        case 'a':
            if (at(i + 1, "u") || at(i + 1, "ax")) return true;
            break;
        case 'c':
            if (at(i + 1, "lap")) return true;
            break;
        case '6':
            if (at(i + 1, "4")) return true;
            break;
        default: break;
        }
    }
    return false;
}

/// ASCII text trimmed of white space at both ends, as `Characters::trimmedOfSpaces` trims it.
std::string asciiTrimmedOfSpaces(std::string_view text) {
    static const std::array<bool, 0x80> space = [] {
        std::array<bool, 0x80> table{};
        for (char32_t c = 0; c < 0x80; ++c) table[c] = Characters::isWhitespaceOnly(c);
        return table;
    }();
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && space[static_cast<unsigned char>(text[begin])]) ++begin;
    while (end > begin && space[static_cast<unsigned char>(text[end - 1])]) --end;
    return std::string(text.substr(begin, end - begin));
}

} // namespace

std::string NameKey::make(std::string_view text) {
    // ASCII folds to its lower case, and its only letters and numbers are A-Z, a-z and 0-9.
    if (isASCII(text)) {
        std::string key(text.size(), '\0');
        size_t length = 0;
        for (const char c : text)
            if (const char k = kASCIIKeyCharacter[static_cast<unsigned char>(c)]) key[length++] = k;
        key.resize(length);
        return key;
    }
    const std::string valid = Unicode::lossyUTF8(text);
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
    std::string fold;
    folded(source).toUTF8String(fold);
    std::string key;
    for (const auto& c : Characters::split(fold))
        if (Characters::isLetter(c) || Characters::isNumber(c)) key += c;
    return key;
}

std::string NameKey::stripFormatSuffix(std::string_view name) {
    // Other text is always searched.
    if (isASCII(name) && !asciiMayHoldFormatTag(name)) return asciiTrimmedOfSpaces(name);
    std::string current = Unicode::lossyUTF8(name);
    for (int pass = 0; pass < kMaxStrippedTags; ++pass) {
        const auto match = formatSuffixRegex().firstMatch(current);
        if (!match || match->begin == 0) break;
        current.resize(match->begin);
    }
    return Characters::trimmedOfSpaces(current);
}

namespace {

/// The key without the vendor key that the longest-first order (keys of one length in their given order) puts
/// first among those of more than two characters that begin the key and are shorter than it.
template <typename Keys>
std::string withoutLongestPrefix(std::string_view key, const Keys& vendorKeys) {
    const size_t keyCount = Characters::count(key);
    const bool asciiKey = isASCII(key);
    size_t bestCount = 0;
    for (const std::string& v : vendorKeys) {
        if (v.size() <= 2) continue;                                 // two characters at most
        if (asciiKey && isASCII(v) && !key.starts_with(v)) continue; // ASCII begins with ASCII byte by byte
        const size_t count = Characters::count(v);
        if (count > 2 && count < keyCount && count > bestCount && Characters::hasPrefix(key, v)) bestCount = count;
    }
    return bestCount ? Characters::dropFirst(key, bestCount) : std::string(key);
}

} // namespace

std::string NameKey::withoutVendorPrefix(std::string_view key, const std::vector<std::string>& vendorKeys) {
    return withoutLongestPrefix(key, vendorKeys);
}

std::string NameKey::withoutVendorPrefixIn(std::string_view key, const std::set<std::string>& vendorKeys) {
    return withoutLongestPrefix(key, vendorKeys);
}

} // namespace morvanel
