#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace morvanel {

/// The running system's version as the OS release file states it ("VERSION_ID" of os-release: "12",
/// "22.04", "15.6.1"), read as major, minor and patch numbers.
struct OSRelease {
    /// The file that is read: /etc/os-release, else /usr/lib/os-release.
    static std::filesystem::path livePath();
    /// The text of VERSION_ID in the file at `path` (quotes removed); nullopt when the file or the key is missing.
    static std::optional<std::string> versionID(const std::filesystem::path& path);
};

} // namespace morvanel
