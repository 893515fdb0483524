#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvanel::probebay {

/// The Mac OS Roman character set, the encoding of Audio Unit four-character codes.
namespace MacRoman {

/// The Mac OS Roman bytes of UTF-8 `text`; none when the text is not valid UTF-8 or holds a character the set
/// lacks.
std::optional<std::string> encode(std::string_view text);

/// The character of one Mac OS Roman byte, as a Unicode code point.
char32_t character(unsigned char byte);

} // namespace MacRoman

} // namespace morvanel::probebay
