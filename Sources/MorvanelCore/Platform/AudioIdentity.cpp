/*
 * Turns API, device and port names into the identifiers by which outputs and MIDI sources are told
 * apart, and reads number settings. An output identifier is readable text that can be split again;
 * a MIDI identifier is a one-way hash of the API and the port name without its ALSA numbers. The
 * functions keep no state and depend only on their arguments.
 */
#include "MorvanelCore/Platform/AudioIdentity.h"

#include "MorvanelCore/Platform/AppData.h"

#include <limits>

namespace morvanel {

std::string AudioIdentity::outputDeviceUID(std::string_view api, std::string_view deviceName) {
    std::string uid;
    uid.reserve(api.size() + 1 + deviceName.size());
    uid.append(api).append(1, ':').append(deviceName);
    return uid;
}

// Splits at the first colon, so a device name may contain colons but an API name may not:
// "alsa:hw:0" gives "alsa" and "hw:0". Without a colon both outputs stay untouched.
bool AudioIdentity::splitOutputDeviceUID(std::string_view uid, std::string& api, std::string& deviceName) {
    const auto colon = uid.find(':');
    if (colon == std::string_view::npos) return false;
    api.assign(uid.substr(0, colon));
    deviceName.assign(uid.substr(colon + 1));
    return true;
}

// A 32-bit FNV-1a hash over API, colon and shortened name; the unsigned arithmetic wraps by
// design. The result may be negative.
std::int32_t AudioIdentity::midiSourceID(std::string_view api, std::string_view portName) {
    std::uint32_t hash = 2166136261u;
    auto mix = [&hash](std::string_view text) {
        for (unsigned char c : text) {
            hash ^= c;
            hash *= 16777619u;
        }
    };
    mix(api);
    mix(":");
    mix(midiSourceName(api, portName));
    if (hash == 0) hash = 1; // 0 stands for "no identifier" in the host's comparison
    return static_cast<std::int32_t>(hash);
}

// For ALSA, "Keys 20:0" becomes "Keys", so the identifier survives a change of these numbers. The
// result is a view into portName and must not outlive its text.
std::string_view AudioIdentity::midiSourceName(std::string_view api, std::string_view portName) {
    if (api != "alsa") return portName;
    // " <digits>:<digits>" at the very end, and something before it.
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t at = portName.size();
    const std::size_t portEnd = at;
    while (at > 0 && isDigit(portName[at - 1])) --at;
    if (at == portEnd || at == 0 || portName[at - 1] != ':') return portName;
    --at;
    const std::size_t clientEnd = at;
    while (at > 0 && isDigit(portName[at - 1])) --at;
    // Requiring two characters before the client digits keeps a name such as " 20:0" whole instead
    // of leaving it empty.
    if (at == clientEnd || at < 2 || portName[at - 1] != ' ') return portName;
    return portName.substr(0, at - 1);
}

std::int32_t AudioIdentity::settingValue(std::string_view setting) {
    std::size_t i = 0;
    while (i < setting.size() && (setting[i] == ' ' || setting[i] == '\t' || setting[i] == '\n' || setting[i] == '\r' ||
                                  setting[i] == '\f' || setting[i] == '\v'))
        ++i;
    bool negative = false;
    if (i < setting.size() && (setting[i] == '+' || setting[i] == '-')) {
        negative = setting[i] == '-';
        ++i;
    }
    // One above the largest positive value, so that the most negative one can still be reached; a
    // positive number is brought back by one at the end.
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t value = 0;
    for (; i < setting.size() && setting[i] >= '0' && setting[i] <= '9'; ++i) {
        value = value * 10 + (setting[i] - '0');
        if (value > limit) value = limit; // stays bounded however many digits follow
    }
    if (negative) return static_cast<std::int32_t>(-value);
    return static_cast<std::int32_t>(value >= limit ? limit - 1 : value);
}

std::string AudioIdentity::configFile(std::string_view home) {
    return AppData::directory(home) + "/audio.json";
}

} // namespace morvanel
