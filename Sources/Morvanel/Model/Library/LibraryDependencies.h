#pragma once

#include "Morvanel/Model/Audio/AudioSetupModel.h"
#include "MorvanelCore/Catalogue/PluginScanner.h"
#include "MorvanelCore/Model/CPUArch.h"
#include "MorvanelCore/Platform/PathContext.h"
#include "MorvanelCore/Support/Date.h"
#include "MorvanelCore/Testing/PluginProbe.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvanel {

/// What the library store reaches outside itself. Tests replace any of them; `live()` is the running machine.
struct LibraryDependencies {
    /// Builds the catalogue of a context; called off the main thread, with progress from background threads.
    using Scanner = std::function<ScanResult(const PathContext& context, const PluginScanner::Progress& progress)>;
    /// Starts one run of the test host for a launch plan, with the file's modification date and a deadline in
    /// seconds; gives the running test's handle at once.
    using ProbeRunner =
        std::function<ProbeHandle(const ProbeLaunch& launch, std::optional<Date> fileDate, double timeout)>;

    PathContext context;                   ///< every file location of the application is built from it
    Scanner scanner;                       ///< the catalogue scan
    ProbeRunner probeRunner;               ///< the test client
    std::function<CPUArch()> machine;      ///< this machine's processor
    std::function<std::string()> hostPath; ///< the test host executable, worked out anew for every test
    std::function<void()> activate;        ///< brings the application to the front
    /// Begins a user-initiated process activity with a reason; it ends when the token is dropped.
    std::function<std::shared_ptr<void>(const std::string& reason)> activity;
    /// The names of the DAWs running now, in the order the system lists its programs. Main thread.
    std::function<std::vector<std::string>()> runningHosts;
    /// The outputs and MIDI sources the audio setup offers.
    AudioSetupModel::Hardware audioHardware;

    /// The running machine: `PathContext::live()`, the application's scan (stored kind answers included), the
    /// test client, the host inside the application's bundle, the machine's processor, logind's inhibitor for
    /// activities, the DAWs among the user's running programs, the audio devices of the machine. Bringing the
    /// application to the front is the window's to set.
    static LibraryDependencies live();
};

} // namespace morvanel
