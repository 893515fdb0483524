/*
 * Builds the command line of a host run without starting anything. `plan` first asks whether the
 * instance is refused, then turns its format into the host's word, gathers the host's arguments,
 * and last decides whether they go to the host directly or through the translating launcher.
 * `helperPath` gives a path that can serve as `helper`.
 */
#include "MorvanelCore/Testing/ProbeLaunch.h"

#include "MorvanelCore/Platform/MachineTranslation.h"
#include "MorvanelCore/Testing/Testability.h"

namespace morvanel {

std::string ProbeLaunch::helperPath(std::string_view bundle) {
    std::string path(bundle);
    if (path.empty() || path.back() != '/') path += '/';
    return path + std::string(helperInBundle);
}

std::optional<ProbeLaunch> ProbeLaunch::plan(const PluginInstance& instance, const std::string& helper, CPUArch machine,
                                             bool checkOnly, bool kindOnly, bool forcesRosetta) {
    const auto refusal = kindOnly && instance.format == PluginFormat::vst2 ? runRefusal(instance, machine)
                                                                           : probeRefusal(instance, machine);
    if (refusal) return std::nullopt;

    std::string word;
    switch (instance.format) {
    case PluginFormat::vst3: word = "vst3"; break;
    case PluginFormat::vst2: word = "vst2"; break;
    case PluginFormat::audioUnit: word = "au"; break;
    case PluginFormat::clap: word = "clap"; break;
    default: return std::nullopt; // refused above
    }

    std::vector<std::string> hostArguments;
    // `kindOnly` wins when both are set, so the host gets at most one flag, ahead of the format
    // word and the path.
    if (kindOnly) {
        hostArguments.push_back("--kind");
    } else if (checkOnly) {
        hostArguments.push_back("--check");
    }
    hostArguments.push_back(word);
    hostArguments.push_back(instance.path);

    ProbeLaunch launch;
    launch.checkOnly = checkOnly || kindOnly;
    // `forcesRosetta` alone is not enough: without translation on this machine the host runs
    // directly.
    const bool translated =
        MachineTranslation::available(machine) && (instance.archClass == ArchClass::intel || forcesRosetta);
    if (!translated) {
        launch.executable = helper;
        launch.arguments = std::move(hostArguments);
        return launch;
    }
    launch.executable = "/usr/bin/arch";
    // A translated kind query of a CLAP file becomes: -x86_64, helper, --kind, clap, path.
    launch.arguments = {"-x86_64", helper};
    launch.arguments.insert(launch.arguments.end(), hostArguments.begin(), hostArguments.end());
    launch.usesRosetta = true;
    return launch;
}

} // namespace morvanel
