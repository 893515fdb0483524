#include "MorvanelCore/Support/UUID.h"

#include <cerrno>
#include <random>
#include <stdexcept>
#include <sys/random.h>

namespace morvanel {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";
/// Where the hyphens stand in the text form.
constexpr bool isHyphenAt(size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}
constexpr size_t kTextLength = 36;

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

UUID UUID::random() {
    UUID id;
    size_t filled = 0;
    while (filled < id.bytes.size()) {
        const ssize_t n = ::getrandom(id.bytes.data() + filled, id.bytes.size() - filled, 0);
        if (n > 0) {
            filled += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // No kernel randomness: the standard library's device is the last resort.
            std::random_device device;
            for (auto& b : id.bytes) b = static_cast<uint8_t>(device());
            break;
        }
    }
    id.bytes[6] = static_cast<uint8_t>((id.bytes[6] & 0x0F) | 0x40); // version 4
    id.bytes[8] = static_cast<uint8_t>((id.bytes[8] & 0x3F) | 0x80); // variant 1
    return id;
}

std::optional<UUID> UUID::parse(std::string_view text) {
    if (text.size() != kTextLength) return std::nullopt;
    UUID id;
    size_t byte = 0;
    for (size_t i = 0; i < text.size();) {
        if (isHyphenAt(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int high = digitValue(text[i]);
        const int low = digitValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        id.bytes[byte++] = static_cast<uint8_t>(high * 16 + low);
        i += 2;
    }
    return id;
}

std::string UUID::text() const {
    std::string out;
    out.reserve(kTextLength);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

} // namespace morvanel
