#include "MorvanelCore/Support/PathKey.h"

#include "MorvanelCore/Support/Unicode.h"

#include <unicode/utf8.h>

#include <algorithm>

namespace morvanel {
namespace {

/// Where a byte that is not part of valid UTF-8 goes in a key: one private-use character per byte value
/// (U+F780 to U+F7FF), so names that differ only in such bytes keep different keys and every key is valid text.
constexpr UChar32 kRawByteBase = 0xF700;

std::string keyOfValid(std::string_view text) {
    // ASCII is its own composed form: one lower-case copy. Receipts give thousands of paths to every scan.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return Unicode::lowercased(Unicode::nfc(text));
}

} // namespace

std::string PathKey::make(std::string_view path) {
    if (Unicode::isValidUTF8(path)) return keyOfValid(path);
    // A file name on this system may be any bytes. Replacing every invalid byte by one replacement character
    // would give two different files the same key; each such byte is kept apart instead.
    std::string out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(path.data());
    const auto length = static_cast<int32_t>(path.size());
    int32_t runStart = 0;
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0) continue;
        out += keyOfValid(path.substr(size_t(runStart), size_t(start - runStart)));
        for (int32_t b = start; b < i; ++b) {
            const UChar32 escaped = kRawByteBase + bytes[b]; // three bytes of UTF-8
            out += static_cast<char>(0xE0 | (escaped >> 12));
            out += static_cast<char>(0x80 | ((escaped >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (escaped & 0x3F));
        }
        runStart = i;
    }
    out += keyOfValid(path.substr(size_t(runStart)));
    return out;
}

} // namespace morvanel
