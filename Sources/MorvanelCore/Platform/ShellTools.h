#pragma once

#include <string>

namespace morvanel {

/// Where the tools that the administrator scripts call lie on a platform. The scripts run as root with absolute
/// tool paths, so a wrong path would fail silently (their errors go to the null device): each platform has its
/// own table.
struct ShellTools {
    std::string mkdir;
    std::string rmdir;
    /// mv with the option that makes it take its last operand as the whole destination name, never as a folder to
    /// move into ("-T"). BSD's mv has none: there the scripts' check that nothing stands at the destination, made
    /// just before, is all.
    std::string mv;
    std::string chown;
    std::string tr;
    /// Prints "<device>:<inode>" of its operand itself (a link is not followed), the numbers in decimal.
    std::string identity;
    /// Prints "<uid>:<gid>" of its operand itself, in decimal.
    std::string owner;

    static ShellTools macOS();
    static ShellTools debian();
    /// The table of the platform this program was built for.
    static ShellTools native();

    bool operator==(const ShellTools&) const = default;
};

} // namespace morvanel
