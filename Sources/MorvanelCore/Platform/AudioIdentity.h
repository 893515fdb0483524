#pragma once

// Shared by the application and the test host (part of the shared library, which uses the C++ standard library,
// ICU and libplist only).

#include <cstdint>
#include <string>
#include <string_view>

namespace morvanel {

/// How the audio setup names output devices and MIDI sources, and where it is kept.
struct AudioIdentity {
    /// The identifier of an output device: "<api>:<device name>", the api as RtAudio names it ("jack",
    /// "alsa").
    static std::string outputDeviceUID(std::string_view api, std::string_view deviceName);

    /// Splits an identifier made by `outputDeviceUID` at its first ':'. False when there is no ':'.
    static bool splitOutputDeviceUID(std::string_view uid, std::string& api, std::string& deviceName);

    /// The 32-bit identifier of a MIDI source: a stable hash (FNV-1a) of "<api>:<source name>" (below), never 0.
    /// The application stores it in decimal; the host recomputes it for each source it sees.
    static std::int32_t midiSourceID(std::string_view api, std::string_view portName);

    /// The name a MIDI source is known by: its port name, less the " <client>:<port>" numbers that ALSA ("alsa")
    /// puts at its end and hands out afresh whenever a device appears. Other apis' names are taken whole.
    static std::string_view midiSourceName(std::string_view api, std::string_view portName);

    /// The integer value of a stored MIDI source setting: the leading decimal integer of the text after
    /// leading white space, with an optional sign, clamped to 32 bits; 0 when there is none.
    static std::int32_t settingValue(std::string_view setting);

    /// The setup file inside a home folder: "audio.json" in the application's data folder (`AppData`).
    static std::string configFile(std::string_view home);
};

} // namespace morvanel
