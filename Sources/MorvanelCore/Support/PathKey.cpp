#include "MorvanelCore/Support/PathKey.h"

#include "MorvanelCore/Support/Unicode.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace morvanel {
namespace {

/// Where a byte that is not part of valid UTF-8 goes in a key: one private-use character per byte value
/// (U+F780 to U+F7FF), so names that differ only in such bytes keep different keys and every key is valid text.
constexpr UChar32 kRawByteBase = 0xF700;

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

bool isASCII(std::string_view text) {
    const char* p = text.data();
    size_t n = text.size();
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        if (word & kHighBits) return false;
    }
    for (; n > 0; ++p, --n)
        if (static_cast<unsigned char>(*p) >= 0x80) return false;
    return true;
}

char lowerASCII(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// Eight ASCII bytes with "A" to "Z" made lower case.
uint64_t lowerASCIIWord(uint64_t word) {
    const uint64_t atLeastA = word + kOnes * (0x80 - 'A');
    const uint64_t aboveZ = word + kOnes * (0x80 - 'Z' - 1);
    return word | (((atLeastA & ~aboveZ) & kHighBits) >> 2);
}

uint64_t mix(uint64_t h, uint64_t word) {
    h = (h ^ word) * 0x9E3779B97F4A7C15ULL;
    return h ^ (h >> 32);
}

uint64_t finish(uint64_t h, size_t length) {
    h ^= length;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ULL;
    return h ^ (h >> 33);
}

/// The hash of the bytes of `text`, lower-cased first when `lower`; nothing when `lower` and the text is not
/// ASCII. Eight bytes at a time, the last word padded with zeros.
template <bool lower>
std::optional<uint64_t> hashBytes(std::string_view text) {
    const char* p = text.data();
    size_t n = text.size();
    uint64_t h = 0x2545F4914F6CDD1DULL;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        if constexpr (lower) {
            if (word & kHighBits) return std::nullopt;
            word = lowerASCIIWord(word);
        }
        h = mix(h, word);
    }
    if (n > 0) {
        uint64_t word = 0;
        std::memcpy(&word, p, n);
        if constexpr (lower) {
            if (word & kHighBits) return std::nullopt;
            word = lowerASCIIWord(word);
        }
        h = mix(h, word);
    }
    return finish(h, text.size());
}

std::string lowerCopy(std::string_view ascii) {
    std::string out(ascii);
    for (char& c : out) c = lowerASCII(c);
    return out;
}

std::string keyOfValid(std::string_view text) {
    // ASCII is its own composed form: one lower-case copy. Receipts give thousands of paths to every scan.
    if (isASCII(text)) return lowerCopy(text);
    return Unicode::lowercased(Unicode::nfc(text));
}

} // namespace

uint64_t PathKey::hashOfKey(std::string_view key) {
    return *hashBytes<false>(key);
}

uint64_t PathKey::hash(std::string_view path) {
    // An ASCII path's key is its lower-case copy, so hashing its bytes lower-cased gives the key's hash.
    if (const auto ascii = hashBytes<true>(path)) return *ascii;
    return hashOfKey(make(path));
}

bool PathKey::matches(std::string_view key, std::string_view path) {
    if (isASCII(path)) {
        if (key.size() != path.size()) return false;
        for (size_t i = 0; i < path.size(); ++i)
            if (lowerASCII(path[i]) != key[i]) return false;
        return true;
    }
    return make(path) == key;
}

std::string PathKey::make(std::string_view path) {
    if (isASCII(path)) return lowerCopy(path);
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
