#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvanel {

/// Standard base64 (the alphabet of RFC 4648 with "+" and "/", padded with "=" to a multiple of four).
struct Base64 {
    /// The padded text of `bytes`, without line breaks.
    static std::string encode(const std::vector<uint8_t>& bytes);
    /// The bytes of `text`, decoded strictly: the length is a multiple of four, every character is of the
    /// alphabet, "=" appears only as the last one or two characters. A line break, a blank or any other
    /// character makes the text undecodable (nullopt).
    static std::optional<std::vector<uint8_t>> decode(std::string_view text);
};

} // namespace morvanel
