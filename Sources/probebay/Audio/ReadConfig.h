#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace morvanel::probebay {

/// Largest audio setup file the host reads.
constexpr std::size_t maxConfigFileSize = 64 * 1024;

/// The JSON object of the audio setup file at `file`, or none (missing, unreadable, not a regular file, too
/// big, not JSON, or a top-level value that is not an object). The keys are not checked here.
std::optional<nlohmann::json> readConfig(const std::string& file);

/// The same for the user's home: $HOME (else the password database) + "/Library/Application
/// Support/Morvanel/audio.json".
std::optional<nlohmann::json> readConfig();

/// What live audio takes from the setup object.
struct LiveSetup {
    std::optional<std::string> outputDeviceUID; ///< "outputDeviceUID" when it is a text
    std::string midiSource;                     ///< "midiSource" when it is a text, else "all"

    static LiveSetup from(const nlohmann::json& config);
};

} // namespace morvanel::probebay
