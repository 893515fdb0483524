#pragma once

#include "MorvanelCore/Platform/AudioOutputDevice.h"
#include "MorvanelCore/Platform/MidiSource.h"

#include <optional>
#include <string>
#include <vector>

namespace morvanel {

/// The output devices and MIDI sources of this machine, read afresh on each call through RtAudio and
/// RtMidi. Every compiled api except the dummy one is asked, in RtAudio's order; an api that cannot be
/// reached (no server, no sequencer) adds nothing. Safe to call from any thread; never fails.
struct AudioHardware {
    /// Devices with at least one output channel, each api's devices in its own order.
    static std::vector<AudioOutputDevice> outputDevices();
    /// The name of the default output device of the api RtAudio would pick by default, or none.
    static std::optional<std::string> defaultOutputName();
    /// Every MIDI input port, each api's ports in its own order.
    static std::vector<MidiSource> midiSources();
};

} // namespace morvanel
