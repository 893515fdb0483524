#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace morvanel {

/// The integrity check of an application bundle built for this machine: its Contents/Info.plist reads as a
/// dictionary, the executable it names in "CFBundleExecutable" lies in Contents/MacOS and is an executable ELF
/// file for the machine this program runs on, and every file in the bundle can be read. It says nothing about
/// who made the bundle: an update's authenticity comes from the signed digest of its archive.
struct BundleIntegrity {
    /// More entries than this in a bundle fail the check.
    static constexpr size_t kMaxEntries = 200'000;

    /// nullopt when the bundle passes; else what is wrong, naming the file.
    static std::optional<std::string> fault(const std::filesystem::path& bundle);
};

} // namespace morvanel
