#include "MorvanelCore/Testing/Scan.h"

#include "MorvanelCore/Testing/ProbeStore.h"

namespace morvanel {

ScanResult scan(const PathContext& context, const PluginScanner::Progress& progress) noexcept {
    ProbeStore::Results answers;
    try {
        answers = ProbeStore::kinds(context).load();
    } catch (...) {
        answers.clear(); // out of memory while reading: the scan goes on without answers
    }
    const PluginScanner::StoredKinds stored = [&answers](const PluginInstance& instance) {
        std::optional<std::set<PluginKind>> kinds;
        const auto answer = answers.find(instance.path); // the exact path text, not its key
        if (answer != answers.end() && answer->second.isCurrent(instance))
            kinds = answer->second.kinds.value_or(std::set<PluginKind>{});
        return kinds;
    };
    return PluginScanner::scan(context, answers.empty() ? PluginScanner::StoredKinds{} : stored, progress);
}

} // namespace morvanel
