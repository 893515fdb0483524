#pragma once

// Enumerations of the model carry a text raw value equal to their case name; this is the one place that maps
// between the two. Each enumeration specialises RawEnumCases with its cases in declaration order.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace morvanel {

template <typename E>
struct RawEnumCases; // static constexpr std::array<std::pair<E, std::string_view>, N> cases;

template <typename E>
constexpr std::string_view rawValue(E value) {
    for (const auto& [e, raw] : RawEnumCases<E>::cases)
        if (e == value) return raw;
    return {};
}

/// Exact and case-sensitive: any other text gives no value.
template <typename E>
constexpr std::optional<E> fromRawValue(std::string_view raw) {
    for (const auto& [e, text] : RawEnumCases<E>::cases)
        if (text == raw) return e;
    return std::nullopt;
}

/// Every case in declaration order.
template <typename E>
constexpr auto allCases() {
    std::array<E, RawEnumCases<E>::cases.size()> out{};
    for (size_t i = 0; i < out.size(); ++i) out[i] = RawEnumCases<E>::cases[i].first;
    return out;
}

} // namespace morvanel
