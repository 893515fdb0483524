/*
 * Decides whether a plug-in file can be tested or run on a machine, and which file of a product to
 * query for its kind. `probeRefusal` applies the format's rule and then hands over to
 * `runRefusal`, which looks at issues and architecture. `copyToRecognize` filters a product's
 * files through `runRefusal` and the stored answers, using `canRetryWithRosetta` to keep a file
 * open for a second, translated query.
 */
#include "MorvanelCore/Testing/Testability.h"

#include "MorvanelCore/Platform/MachineTranslation.h"
#include "MorvanelCore/Support/Localization.h"

#include <algorithm>

namespace morvanel {

std::optional<std::string> probeRefusal(const PluginInstance& instance, CPUArch machine) {
    switch (instance.format) {
    case PluginFormat::vst3:
    case PluginFormat::audioUnit:
    case PluginFormat::clap: return runRefusal(instance, machine);
    case PluginFormat::vst2: return tr("VST2 testing isn't available yet");
    case PluginFormat::aax: return tr("AAX plugins only open in Pro Tools");
    case PluginFormat::lv2:
    case PluginFormat::rtas:
    case PluginFormat::mas:
    case PluginFormat::wpapi:
    case PluginFormat::hal: return tr("This format can't be tested");
    }
    return tr("This format can't be tested");
}

std::optional<std::string> runRefusal(const PluginInstance& instance, CPUArch machine) {
    // The order of `issues` decides which sentence is shown when several of them block.
    const auto blocking = std::find_if(instance.issues.begin(), instance.issues.end(), &isBlocking);
    if (blocking != instance.issues.end()) return label(*blocking);
    if (instance.archClass == ArchClass::legacy || instance.archClass == ArchClass::unknown)
        return tr("This architecture can't run");
    if (instance.archClass == ArchClass::arm && machine != CPUArch::arm64)
        return tr("This plugin doesn't run on an Intel Mac");
    // What this system adds: an Intel-only file needs translation on an arm64 machine, and the host needs code it
    // can load here.
    if (instance.archClass == ArchClass::intel && machine == CPUArch::arm64 && !MachineTranslation::available(machine))
        return tr("This architecture can't run");
    // Applies to every architecture class: a universal file passes all the tests above and can
    // still be refused here.
    if (!instance.loadableHere) return tr("This architecture can't run");
    return std::nullopt;
}

bool canRetryWithRosetta(const PluginInstance& instance, CPUArch machine) {
    // Only a universal file has both a native and an Intel side to try.
    return MachineTranslation::available(machine) && instance.archClass == ArchClass::universal;
}

std::optional<PluginInstance> copyToRecognize(const PluginProduct& product, const ProbeStore::Results& tried,
                                              CPUArch machine) {
    // The set must match exactly: a product with one known kind beside `unknown` is not queried.
    if (product.kinds() != std::set<PluginKind>{PluginKind::unknown}) return std::nullopt;

    // A missing or outdated answer leaves the file open. A current one closes it if `kinds` is
    // set, even to an empty set, or if the query already ran translated.
    const auto unanswered = [&](const PluginInstance& instance) {
        const auto answer = tried.find(instance.path);
        if (answer == tried.end() || !answer->second.isCurrent(instance)) return true;
        // A kindless native answer of a universal file on an arm64 machine may still be repeated translated.
        return !answer->second.kinds && !answer->second.usedRosetta && canRetryWithRosetta(instance, machine);
    };
    // These point into `product.instances`; the chosen file is returned as a copy, so no pointer
    // outlives the call.
    std::vector<const PluginInstance*> candidates;
    for (const PluginInstance& instance : product.instances) {
        // The formats differ from those `probeRefusal` lets through: VST2 is queried here though
        // it is refused for testing, which is why the filter below calls `runRefusal` directly.
        const bool queryable = instance.format == PluginFormat::vst3 || instance.format == PluginFormat::clap ||
                               instance.format == PluginFormat::vst2;
        if (queryable && !runRefusal(instance, machine) && unanswered(instance)) candidates.push_back(&instance);
    }
    if (candidates.empty()) return std::nullopt;

    const ArchClass native = machine == CPUArch::arm64 ? ArchClass::arm : ArchClass::intel;
    const auto preferred = std::find_if(candidates.begin(), candidates.end(), [&](const PluginInstance* i) {
        return i->archClass == ArchClass::universal || i->archClass == native;
    });
    // With an Intel-only file listed before a universal one on arm64, the universal one wins; with
    // no universal or native candidate, the first in product order is taken.
    return **(preferred != candidates.end() ? preferred : candidates.begin());
}

} // namespace morvanel
