#include "MorvanelCore/Support/Characters.h"

#include "MorvanelCore/Support/Unicode.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

namespace morvanel {
namespace {

struct UTextCloser {
    void operator()(UText* t) const { utext_close(t); }
};

/// One character break iterator per thread: ICU iterators must not be shared between threads.
icu::BreakIterator* characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) it.reset();
        return it;
    }();
    return iterator.get();
}

/// Splits valid UTF-8 by code points: the fallback when ICU has no break iterator.
std::vector<std::string> splitScalars(const std::string& text) {
    std::vector<std::string> out;
    int32_t i = 0;
    const auto n = static_cast<int32_t>(text.size());
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    while (i < n) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        out.emplace_back(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
    return out;
}

UChar32 firstScalar(std::string_view character) {
    if (character.empty()) return -1;
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(character.data()), i, static_cast<int32_t>(character.size()), c);
    return c;
}

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

template <typename Keep>
std::string trimScalars(std::string_view input, Keep strip) {
    const std::string text = Unicode::lossyUTF8(input);
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const auto n = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < n) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(p, next, n, c);
        if (c < 0 || !strip(static_cast<char32_t>(c))) break;
        begin = next;
    }
    int32_t end = n;
    while (end > begin) {
        int32_t prev = end;
        UChar32 c;
        U8_PREV(p, 0, prev, c);
        if (c < 0 || !strip(static_cast<char32_t>(c))) break;
        end = prev;
    }
    return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

} // namespace

std::vector<std::string> Characters::split(std::string_view input) {
    const std::string text = Unicode::lossyUTF8(input);
    std::vector<std::string> out;
    if (text.empty()) return out;
    icu::BreakIterator* it = characterIterator();
    if (!it) return splitScalars(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, UTextCloser> ut(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    if (U_FAILURE(status)) return splitScalars(text);
    it->setText(ut.get(), status);
    if (U_FAILURE(status)) return splitScalars(text);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
        out.emplace_back(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
    // Detach the iterator from the text before the text goes away.
    it->setText(icu::UnicodeString());
    return out;
}

size_t Characters::count(std::string_view text) {
    return split(text).size();
}

bool Characters::isNumber(std::string_view character) {
    const UChar32 c = firstScalar(character);
    return c >= 0 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool Characters::isLetter(std::string_view character) {
    const UChar32 c = firstScalar(character);
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}

bool Characters::isWhitespace(std::string_view character) {
    const UChar32 c = firstScalar(character);
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

bool Characters::isWhitespaceOrNewline(char32_t scalar) {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE);
}

bool Characters::isWhitespaceOnly(char32_t scalar) {
    return isWhitespaceOrNewline(scalar) && !isLineBreak(scalar);
}

std::string Characters::trimmed(std::string_view text) {
    return trimScalars(text, [](char32_t c) { return isWhitespaceOrNewline(c); });
}

std::string Characters::trimmedOfSpaces(std::string_view text, bool alsoCommas) {
    return trimScalars(text, [alsoCommas](char32_t c) { return isWhitespaceOnly(c) || (alsoCommas && c == U','); });
}

bool Characters::hasSuffix(std::string_view text, std::string_view suffix) {
    const auto t = split(text);
    const auto s = split(suffix);
    if (s.size() > t.size()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto& a = t[t.size() - s.size() + i];
        if (a != s[i] && Unicode::nfc(a) != Unicode::nfc(s[i])) return false;
    }
    return true;
}

bool Characters::hasPrefix(std::string_view text, std::string_view prefix) {
    const auto t = split(text);
    const auto p = split(prefix);
    if (p.size() > t.size()) return false;
    for (size_t i = 0; i < p.size(); ++i)
        if (t[i] != p[i] && Unicode::nfc(t[i]) != Unicode::nfc(p[i])) return false;
    return true;
}

std::string Characters::dropFirst(std::string_view text, size_t n) {
    const auto chars = split(text);
    std::string out;
    for (size_t i = n; i < chars.size(); ++i) out += chars[i];
    return out;
}

std::string Characters::dropLast(std::string_view text, size_t n) {
    const auto chars = split(text);
    std::string out;
    for (size_t i = 0; i + n < chars.size(); ++i) out += chars[i];
    return out;
}

} // namespace morvanel
