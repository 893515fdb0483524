#pragma once

#include <string>

namespace morvanel {

/// An output device the test host can play to.
struct AudioOutputDevice {
    std::string uid;  ///< "<api>:<device name>", what the audio setup stores
    std::string name; ///< the device's name

    const std::string& id() const { return uid; }
    bool operator==(const AudioOutputDevice&) const = default;
};

} // namespace morvanel
