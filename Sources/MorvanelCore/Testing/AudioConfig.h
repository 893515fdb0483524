#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace morvanel {

/// The test audio setup: where the test host plays an instrument and which MIDI input it listens to.
struct AudioConfig {
    static constexpr const char* allMidiSources = "all";
    static constexpr const char* noMidiSource = "none";

    std::optional<std::string> outputDeviceUID; ///< none = the system's default output
    std::string midiSource;                     ///< "all", "none" or the decimal id of one source

    bool operator==(const AudioConfig&) const = default;

    /// The object as stored: "midiSource" always, "outputDeviceUID" only when it has a value.
    nlohmann::json toJson() const;
    /// None unless `value` is an object with a string "midiSource" and an "outputDeviceUID" that is
    /// absent, null or a string. Other keys are ignored.
    static std::optional<AudioConfig> fromJson(const nlohmann::json& value);
};

} // namespace morvanel
