#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvanel {

/// A universally unique identifier: 16 bytes, written in the canonical hyphenated form with upper-case digits.
struct UUID {
    std::array<uint8_t, 16> bytes{};

    /// A new random (version 4) identifier.
    static UUID random();
    /// Parses the canonical hyphenated form, digits in either case; nullopt for anything else.
    static std::optional<UUID> parse(std::string_view text);
    /// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
    std::string text() const;

    auto operator<=>(const UUID&) const = default;
};

} // namespace morvanel
