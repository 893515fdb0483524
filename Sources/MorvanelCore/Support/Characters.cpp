/*
 * Works on text as user-perceived characters rather than bytes: splitting, counting, classifying,
 * trimming, and matching or dropping at either end. Splitting ASCII input takes a byte path in
 * which only CR LF needs care; other text first passes through Unicode::lossyUTF8 and is then cut
 * by an ICU break iterator, or by code points when ICU offers none. The iterator is shared by the
 * calls of a thread, so it has to be detached from a text before that text dies. Trimming goes
 * scalar by scalar instead.
 */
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
    // The lambda runs once per thread, on first use; if creation fails, the null stays and that
    // thread keeps to the code point fallback. The thread owns the iterator, so callers must not
    // delete it.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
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

// Gives a negative value for empty or ill-formed input, which the callers test before asking ICU
// for a property. Only the first scalar counts, so a letter with a combining accent is judged by
// the letter.
UChar32 firstScalar(std::string_view character) {
    if (character.empty()) return -1;
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(character.data()), i, static_cast<int32_t>(character.size()), c);
    return c;
}

/// Plain ASCII text is valid UTF-8 in which every byte is one character, except that CR LF is one.
bool isASCII(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

/// Whether a character boundary of ASCII text falls after byte `i` (0 < i < size).
bool asciiBreakBefore(std::string_view text, size_t i) {
    return !(text[i - 1] == '\r' && text[i] == '\n');
}

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// `strip` answers true for a scalar to remove. Both ends are walked inward by code point: "  a "
// gives begin 2 and end 3, so "a".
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
    if (isASCII(input)) {
        std::vector<std::string> out;
        out.reserve(input.size());
        size_t start = 0;
        // Runs one past the last index to flush the final piece; the size test comes first because
        // asciiBreakBefore reads text[i]. "a\r\nb" gives "a", "\r\n", "b".
        for (size_t i = 1; i <= input.size(); ++i)
            if (i == input.size() || asciiBreakBefore(input, i)) {
                out.emplace_back(input.substr(start, i - start));
                start = i;
            }
        return out;
    }
    const std::string text = Unicode::lossyUTF8(input);
    std::vector<std::string> out;
    if (text.empty()) return out;
    icu::BreakIterator* it = characterIterator();
    if (!it) return splitScalars(text);
    UErrorCode status = U_ZERO_ERROR;
    // A UText over UTF-8 reports byte offsets, so the boundaries below can cut `text` directly. It
    // refers to the bytes without copying them, so `text` must outlive it.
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
    if (isASCII(text)) {
        size_t n = text.size();
        // Takes off one for each CR LF: "a\r\nb" has 4 bytes and counts 3, as many as split would
        // return.
        for (size_t i = 1; i < text.size(); ++i) n -= asciiBreakBefore(text, i) ? 0 : 1;
        return n;
    }
    return split(text).size();
}

// Accepts any numeric type, not just decimal digits, so "½" counts as a number.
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

// Tab and space pass, LF does not, so trimmedOfSpaces stops at a line break.
bool Characters::isWhitespaceOnly(char32_t scalar) {
    return isWhitespaceOrNewline(scalar) && !isLineBreak(scalar);
}

std::string Characters::trimmed(std::string_view text) {
    return trimScalars(text, [](char32_t c) { return isWhitespaceOrNewline(c); });
}

// Blanks and commas go in any mix: " , a, " becomes "a" with alsoCommas and ", a," without.
std::string Characters::trimmedOfSpaces(std::string_view text, bool alsoCommas) {
    return trimScalars(text, [alsoCommas](char32_t c) { return isWhitespaceOnly(c) || (alsoCommas && c == U','); });
}

namespace {

/// Boundaries of the first (or last) `n` characters of valid UTF-8, walked from that end only, so a short
/// prefix or suffix of a long text costs little. Returns the byte offsets met, nearest to the end first;
/// fewer than `n` when the text is shorter.
std::vector<size_t> boundariesFrom(const std::string& text, size_t n, bool fromEnd) {
    std::vector<size_t> out;
    if (n == 0 || text.empty()) return out;
    if (isASCII(text)) {
        if (fromEnd) {
            // Offset 0 is a boundary by definition and must be tested before asciiBreakBefore,
            // which reads the byte before it. "ab\r\n" with n = 2 gives 2, then 1.
            for (size_t b = text.size(); b > 0 && out.size() < n;) {
                --b;
                if (b == 0 || asciiBreakBefore(text, b)) out.push_back(b);
            }
        } else {
            for (size_t b = 1; b <= text.size() && out.size() < n; ++b)
                if (b == text.size() || asciiBreakBefore(text, b)) out.push_back(b);
        }
        return out;
    }
    icu::BreakIterator* it = characterIterator();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, UTextCloser> ut(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    if (!it || U_FAILURE(status)) {
        // No iterator: whole scalars only.
        const auto scalars = splitScalars(text);
        size_t offset = fromEnd ? text.size() : 0;
        for (size_t k = 0; k < n && k < scalars.size(); ++k) {
            const auto& piece = scalars[fromEnd ? scalars.size() - 1 - k : k];
            offset = fromEnd ? offset - piece.size() : offset + piece.size();
            out.push_back(offset);
        }
        return out;
    }
    it->setText(ut.get(), status);
    if (U_SUCCESS(status)) {
        // The starting edge itself is not reported, since the loop moves the iterator before it
        // records an offset.
        int32_t b = fromEnd ? it->last() : it->first();
        for (size_t k = 0; k < n; ++k) {
            b = fromEnd ? it->previous() : it->next();
            if (b == icu::BreakIterator::DONE) break;
            out.push_back(static_cast<size_t>(b));
        }
    }
    it->setText(icu::UnicodeString());
    return out;
}

// Compares bytes first and normalizes just the pairs that differ, so a precomposed "é" equals "e"
// with a combining acute accent.
bool sameCharacters(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && Unicode::nfc(a[i]) != Unicode::nfc(b[i])) return false;
    return true;
}

} // namespace

// For ASCII text and affix, canonical equivalence is byte equality, and the affix's characters line up with the
// text's unless the affix splits a CR LF of the text.

bool Characters::hasSuffix(std::string_view input, std::string_view suffix) {
    // The size test keeps the index in range. "\nb" is not a suffix of "a\r\nb", because it would
    // begin in the middle of the CR LF character.
    if (isASCII(input) && isASCII(suffix))
        return input.ends_with(suffix) && !(!suffix.empty() && suffix.size() < input.size() && suffix.front() == '\n' &&
                                            input[input.size() - suffix.size() - 1] == '\r');
    const auto s = split(suffix);
    const std::string text = Unicode::lossyUTF8(input);
    const auto bounds = boundariesFrom(text, s.size(), true);
    if (bounds.size() < s.size()) return false;
    std::vector<std::string> tail;
    size_t end = text.size();
    // Boundaries arrive last one first, so each piece goes to the front to restore reading order.
    for (const size_t b : bounds) {
        tail.insert(tail.begin(), text.substr(b, end - b));
        end = b;
    }
    return sameCharacters(tail, s);
}

bool Characters::hasPrefix(std::string_view input, std::string_view prefix) {
    // Mirrors the suffix case: "a\r" is not a prefix of "a\r\nb", whose second character is the
    // whole CR LF.
    if (isASCII(input) && isASCII(prefix))
        return input.starts_with(prefix) && !(!prefix.empty() && prefix.size() < input.size() &&
                                              prefix.back() == '\r' && input[prefix.size()] == '\n');
    const auto p = split(prefix);
    const std::string text = Unicode::lossyUTF8(input);
    const auto bounds = boundariesFrom(text, p.size(), false);
    if (bounds.size() < p.size()) return false;
    std::vector<std::string> head;
    size_t begin = 0;
    for (const size_t b : bounds) {
        head.push_back(text.substr(begin, b - begin));
        begin = b;
    }
    return sameCharacters(head, p);
}

std::string Characters::dropFirst(std::string_view input, size_t n) {
    const std::string text = Unicode::lossyUTF8(input);
    // The last bound is where the nth character ends: for "a\r\nb" and n = 2 the bounds are 1 and
    // 3, leaving "b".
    const auto bounds = boundariesFrom(text, n, false);
    if (bounds.size() < n) return {};
    // With n = 0 there are no bounds, and back() on an empty vector is undefined, so that case is
    // split off.
    return n == 0 ? text : text.substr(bounds.back());
}

std::string Characters::dropLast(std::string_view input, size_t n) {
    const std::string text = Unicode::lossyUTF8(input);
    // Bounds come from the end here, so the last is the smallest: "a\r\nb" with n = 2 gives 3 and
    // 1, leaving "a".
    const auto bounds = boundariesFrom(text, n, true);
    if (bounds.size() < n) return {};
    return n == 0 ? text : text.substr(0, bounds.back());
}

} // namespace morvanel
