#pragma once

#include "MorvanelCore/Platform/AudioOutputDevice.h"
#include "MorvanelCore/Platform/MidiSource.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvanel {

/// The output devices and MIDI sources of this machine, read afresh on each call through RtAudio and
/// RtMidi. Every compiled api except the dummy one is asked, in RtAudio's order; an api that cannot be
/// reached (no server, no sequencer) adds nothing. Safe to call from any thread; never fails.
///
/// The audio libraries asked along the way (ALSA, JACK) write what they cannot reach to the terminal, dozens of
/// lines each time; their messages go to `setDiagnostics`'s sink instead, and nowhere without one.
struct AudioHardware {
    /// Where the audio libraries' own messages go, one line each; set before the first query. The sink may be
    /// called on any thread that queries the hardware.
    static void setDiagnostics(std::function<void(const std::string& line)> sink);

    /// Devices with at least one output channel, each api's devices in its own order.
    static std::vector<AudioOutputDevice> outputDevices();
    /// The name of the default output device of the api RtAudio would pick by default, or none.
    static std::optional<std::string> defaultOutputName();
    /// Every MIDI input port, each api's ports in its own order.
    static std::vector<MidiSource> midiSources();
};

} // namespace morvanel
