#pragma once

// Runs the real probebay binary and collects what it says.

#include <map>
#include <string>
#include <vector>

namespace morvanel::probebay::test {

struct ProbeResult {
    std::string report; ///< the report channel (the host's standard output)
    std::string errors; ///< standard error
    int exitCode = -1;  ///< exit code, or -1 when ended by a signal
    int signal = 0;     ///< the signal that ended it, or 0

    /// The report split into lines (without their line feeds).
    std::vector<std::string> lines() const;
};

/// Runs probebay with `arguments`, the test's environment plus `environment` (an empty value removes the name),
/// and standard input closed. Killed after `timeoutSeconds`.
ProbeResult runProbe(const std::vector<std::string>& arguments,
                     const std::map<std::string, std::string>& environment = {}, int timeoutSeconds = 60);

/// A test plug-in built beside the tests.
std::string testPlugin(const std::string& name);

} // namespace morvanel::probebay::test
