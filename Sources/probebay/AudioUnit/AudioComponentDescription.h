#pragma once

// Which Audio Unit a run opens: the component triple of the command line, or the first AudioComponents entry
// of the bundle's Info.plist.

#include <plist/plist.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
/// A property list value: a number is its unsigned 32-bit value, a text as above, anything else (or none) 0.
std::uint32_t fourCC(plist_t value);

} // namespace FourCC

} // namespace morvanel::probebay
