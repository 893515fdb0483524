#pragma once

#include "MorvanelCore/Model/CPUArch.h"
#include "MorvanelCore/Model/PluginInstance.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvanel {

/// The command line of one run of the test host: the host itself, or the host through "/usr/bin/arch -x86_64".
struct ProbeLaunch {
    std::string executable;             ///< absolute path of the program to start
    std::vector<std::string> arguments; ///< its arguments, in order
    bool usesRosetta = false;           ///< the run goes through "/usr/bin/arch" with "-x86_64"
    bool checkOnly = false;             ///< a check or a kind query: the deadline keeps running after settling

    bool operator==(const ProbeLaunch&) const = default;

    /// Where the test host sits inside the application bundle.
    static constexpr std::string_view helperInBundle = "Contents/Helpers/Morvanel Host.app/Contents/MacOS/probebay";

    /// The test host of the application bundle at `bundle`.
    static std::string helperPath(std::string_view bundle);

    /// The launch for `instance`, or none when it cannot be tested that way on `machine` (`probeRefusal`; a kind
    /// query of a VST2 file only needs `runRefusal`). An interactive test passes no flag, a batch check
    /// `checkOnly`, a kind query `kindOnly` (with `forcesRosetta` for a repeat translated). The plan does not
    /// check that `helper` exists.
    static std::optional<ProbeLaunch> plan(const PluginInstance& instance, const std::string& helper, CPUArch machine,
                                           bool checkOnly, bool kindOnly, bool forcesRosetta);
};

} // namespace morvanel
