#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace morvanel {

/// The application's own bundle folder, "Morvanel.app": the executable lies in "Contents/MacOS", the property
/// list in "Contents/Info.plist" and the test host in "Contents/Helpers/Morvanel Host.app/Contents/MacOS/probebay".
/// Values are read anew on each call; nothing here fails.
struct AppBundle {
    /// The host executable's place inside a bundle.
    static constexpr const char* kHostPath = "Contents/Helpers/Morvanel Host.app/Contents/MacOS/probebay";

    std::string path; ///< the bundle folder, without a trailing slash; empty when the program runs outside one

    /// The bundle of an executable: the folder two levels above it when it lies in "<bundle>/Contents/MacOS",
    /// else none (an empty path).
    static AppBundle containing(const std::string& executable);
    /// The bundle of the running program (its executable as the system reports it).
    static AppBundle main();

    /// The test host inside this bundle (a path even when nothing is there). Outside a bundle, the host beside
    /// the executable's folder's "Contents" cannot be found: the path then names no file.
    std::string hostExecutable() const;
    std::string infoPlist() const;

    /// The text of `key` in the bundle's Info.plist, when the file reads and the value is a string.
    std::optional<std::string> infoString(const std::string& key) const;
    /// "CFBundleShortVersionString", or "?" when it is missing or not a text.
    std::string version() const;
    /// The decimal integer of "CFBundleVersion", or 0 when it is missing, not a text or not a decimal integer.
    int64_t build() const;
};

} // namespace morvanel
