#pragma once

#include <string>
#include <vector>

namespace morvanel {

/// Runs outside programs directly (an argument vector, never a shell).
struct Subprocess {
    /// Runs `executable` with `arguments`, its standard output read through a pipe, its standard error sent to
    /// the null device and its standard input inherited. Waits until the program closes its output and exits
    /// (the exit status is not looked at). Returns the non-empty lines of the output, decoded as UTF-8 with
    /// invalid sequences replaced; an empty list when the program can't be started. Safe to call from several
    /// threads at once.
    static std::vector<std::string> lines(const std::string& executable, const std::vector<std::string>& arguments);
};

} // namespace morvanel
