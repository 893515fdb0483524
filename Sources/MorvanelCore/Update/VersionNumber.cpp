#include "MorvanelCore/Update/VersionNumber.h"

#include "MorvanelCore/Support/Characters.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>

namespace morvanel {
namespace {

int64_t pieceValue(std::string_view piece) {
    std::string digits;
    for (const std::string& character : Characters::split(piece))
        if (Characters::isNumber(character)) digits += character;
    if (digits.empty()) return 0;
    int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0; // numerals of other scripts, fractions, superscripts
        const int d = c - '0';
        if (value > (std::numeric_limits<int64_t>::max() - d) / 10) return 0;
        value = value * 10 + d;
    }
    return value;
}

} // namespace

std::vector<int64_t> VersionNumber::components(std::string_view text) {
    std::vector<int64_t> out;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t dot = std::min(text.find('.', start), text.size());
        if (dot > start) out.push_back(pieceValue(text.substr(start, dot - start)));
        start = dot + 1;
    }
    return out;
}

VersionNumber::Order VersionNumber::compare(std::string_view a, std::string_view b) {
    const auto x = components(a);
    const auto y = components(b);
    for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
        const int64_t p = i < x.size() ? x[i] : 0;
        const int64_t q = i < y.size() ? y[i] : 0;
        if (p < q) return Order::ascending;
        if (p > q) return Order::descending;
    }
    return Order::same;
}

bool VersionNumber::systemSatisfies(std::string_view minimum, SystemVersion system) {
    const std::string text = fmt::format("{}.{}.{}", system.major, system.minor, system.patch);
    return compare(text, minimum) != Order::ascending;
}

SystemVersion VersionNumber::systemVersion(std::string_view text) {
    const auto parts = components(text);
    const auto part = [&](size_t i) { return i < parts.size() ? parts[i] : 0; };
    return {part(0), part(1), part(2)};
}

} // namespace morvanel
