/*
 * Connects the store's outside calls to the running machine. The path context is worked out at
 * once, while the lambdas reach the system when they are called.
 */
#include "Morvanel/Model/Library/LibraryDependencies.h"

#include "Morvanel/Model/App/AppBundle.h"
#include "Morvanel/Model/App/HostApps.h"
#include "Morvanel/Model/App/ProcessActivity.h"
#include "MorvanelCore/MachO/CPUArchs.h"
#include "MorvanelCore/Testing/Scan.h"

namespace morvanel {

LibraryDependencies LibraryDependencies::live() {
    // Positional: the context, then eight empty members in the order of declaration.
    LibraryDependencies d{PathContext::live(), {}, {}, {}, {}, {}, {}, {}, {}};
    d.scanner = [](const PathContext& context, const PluginScanner::Progress& progress) {
        return scan(context, progress);
    };
    d.probeRunner = [](const ProbeLaunch& launch, std::optional<Date> fileDate, double timeout) {
        return PluginProbe::run(launch, fileDate, timeout);
    };
    d.machine = [] { return CPUArchs::machine(); };
    d.hostPath = [] { return AppBundle::main().hostExecutable(); };
    // An empty lambda, unlike an empty std::function, can be called without throwing.
    d.activate = [] {};
    d.activity = [](const std::string& reason) { return ProcessActivity::begin(reason); };
    d.runningHosts = [] { return HostApps::running(); };
    d.audioHardware = AudioSetupModel::Hardware::live();
    return d;
}

} // namespace morvanel
