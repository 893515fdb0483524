#pragma once

#include <cstdint>
#include <string>

namespace morvanel {

/// A MIDI input the test host can listen to.
struct MidiSource {
    std::int32_t uniqueID = 0; ///< AudioIdentity::midiSourceID of the source's api and port name
    std::string name;          ///< the port name as the MIDI layer reports it

    /// The decimal text of `uniqueID` (with its minus sign when negative), as the audio setup stores it.
    std::string id() const { return std::to_string(uniqueID); }
    bool operator==(const MidiSource&) const = default;
};

} // namespace morvanel
