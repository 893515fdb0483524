#pragma once

#include "MorvanelCore/Platform/PathContext.h"
#include "MorvanelCore/Testing/AudioConfig.h"

#include <optional>
#include <string>

namespace morvanel {

/// The file "audio.json" in the application's data folder.
struct AudioConfigStore {
    /// Largest setup file read; a bigger file is treated as unreadable.
    static constexpr std::size_t maxFileSize = 64 * 1024;

    std::string file; ///< full path of audio.json

    explicit AudioConfigStore(const PathContext& context);
    explicit AudioConfigStore(std::string file) : file(std::move(file)) {}

    /// The saved setup, or none when the file is missing, unreadable or not a valid setup. Never fails.
    std::optional<AudioConfig> load() const;
    /// Writes the setup atomically, creating the folder first. Throws std::runtime_error naming the step
    /// that failed; nothing is written then.
    void save(const AudioConfig& config) const;
};

} // namespace morvanel
