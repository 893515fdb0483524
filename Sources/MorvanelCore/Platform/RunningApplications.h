#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace morvanel {

/// One program the user runs now, as the running-applications list gives it.
struct RunningApplication {
    std::optional<std::string> bundleIdentifier; ///< reverse-domain identifier, when one is known
    std::optional<std::string> localizedName;    ///< the name to show, when one is known

    bool operator==(const RunningApplication&) const = default;
};

/// The user's running programs, read from the process table: processes of other users are skipped. A process's
/// identifier is its Flatpak application id where it runs in a Flatpak sandbox, else the identifier of a known
/// native DAW executable; its name is the desktop entry's for that identifier, else the process name.
struct RunningApplications {
    /// Where the list is read from; tests point it at trees of their own.
    struct Places {
        std::string proc = "/proc";
        /// Folders holding "applications/<id>.desktop", searched in order.
        std::vector<std::string> dataDirs;
        uid_t user = 0;       ///< whose processes count
        std::string language; ///< for "Name[<language>]" in desktop entries
    };

    /// The most bytes read of one small file (a sandbox description, a desktop entry).
    static constexpr size_t kMaxFileBytes = 64 * 1024;
    /// The most processes looked at.
    static constexpr size_t kMaxProcesses = 1 << 16;

    /// This machine's: "/proc", the XDG data folders with Flatpak's exports, the current user and language.
    static Places live();
    /// The running programs in process-id order.
    static std::vector<RunningApplication> list(const Places& places = live());

    /// A native DAW executable this system knows: its identifier and the names its desktop entry may have.
    struct Native {
        std::string_view executable;
        std::string_view identifier;
        std::vector<std::string_view> desktopEntries;
    };
    /// The known native DAW executables.
    static const std::vector<Native>& natives();
};

} // namespace morvanel
