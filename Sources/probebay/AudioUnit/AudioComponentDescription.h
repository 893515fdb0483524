#pragma once

// Which Audio Unit a run opens: the component triple of the command line, or the first AudioComponents entry
// of the bundle's Info.plist.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvanel {
struct PlistValue;
}

namespace morvanel::probebay {

struct AudioComponentDescription {
    std::uint32_t componentType = 0;
    std::uint32_t componentSubType = 0;
    std::uint32_t componentManufacturer = 0;
    std::uint32_t componentFlags = 0;
    std::uint32_t componentFlagsMask = 0;

    bool operator==(const AudioComponentDescription&) const = default;

    /// The type of a music device (an instrument): 'aumu'.
    static constexpr std::uint32_t kMusicDeviceType = 0x61756D75;
    /// Info.plist files are small; a larger one is not read.
    static constexpr std::size_t kMaxInfoPlistBytes = 1 << 20;

    /// "type:subtype:manufacturer": exactly three parts, each made a code by `fourCC`; none otherwise.
    static std::optional<AudioComponentDescription> fromTriple(std::string_view triple);
    /// The first element of "AudioComponents" in the property list `bytes` (XML or binary); none without one
    /// or when its type comes out 0.
    static std::optional<AudioComponentDescription> fromInfoPlist(std::string_view bytes);
    /// `fromInfoPlist` of the bundle's "Contents/Info.plist" (a regular file, at most kMaxInfoPlistBytes).
    static std::optional<AudioComponentDescription> fromBundle(const std::string& path);
};

/// Four-character codes.
namespace FourCC {

/// A text whose Mac OS Roman encoding is exactly 4 bytes: those bytes big-endian, the first in the highest
/// byte. Anything else: 0.
std::uint32_t fourCC(std::string_view text);
/// A property list value: an integer keeps its low 32 bits, a real number is truncated when it fits in 32 unsigned
/// bits, a text is as above; anything else (a truth value, a list, none) is 0.
std::uint32_t fourCC(const PlistValue* value);

} // namespace FourCC

} // namespace morvanel::probebay
