// The UTF-8 checks of `Unicode` that need no Unicode data: kept apart from the rest, so that a program that only
// checks or repairs UTF-8 (the test host's kind query) does not load the Unicode library.

#include "MorvanelCore/Support/Unicode.h"

#include <unicode/utf8.h>

namespace morvanel {
namespace {

bool isASCII(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

} // namespace

bool Unicode::isValidUTF8(std::string_view bytes) {
    int32_t i = 0;
    const auto n = static_cast<int32_t>(bytes.size());
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    while (i < n) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

std::optional<std::u32string> Unicode::codePoints(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    int32_t i = 0;
    const auto n = static_cast<int32_t>(bytes.size());
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    while (i < n) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) return std::nullopt;
        out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

std::string Unicode::lossyUTF8(std::string_view bytes) {
    if (isASCII(bytes) || isValidUTF8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    int32_t i = 0;
    const auto n = static_cast<int32_t>(bytes.size());
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    while (i < n) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(bytes.data() + start, static_cast<size_t>(i - start));
        }
    }
    return out;
}

} // namespace morvanel
