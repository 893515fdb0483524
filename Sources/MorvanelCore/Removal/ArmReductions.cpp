/*
 * Selects the plug-in files that can lose their Intel part and tells how far tests back each one.
 * `candidates` passes every instance through `reducible`, and `verdictFor` then looks up its
 * stored test by path. The verdict does not filter: a file whose native test failed is still
 * listed, marked `armFailed`.
 */
#include "MorvanelCore/Removal/ArmReduction.h"

#include "MorvanelCore/Model/PluginIssue.h"
#include "MorvanelCore/Support/Unicode.h"

#include <algorithm>

namespace morvanel {

namespace {

ArmReduction::Verdict verdictFor(const PluginInstance& instance, const std::map<std::string, ProbeResult>& tests) {
    const auto found = tests.find(instance.path);
    if (found == tests.end()) return ArmReduction::Verdict::untested;
    const ProbeResult& result = found->second;
    // A run under Rosetta exercised the Intel part, so it says nothing about the ARM part that
    // would remain.
    if (!result.isCurrent(instance) || result.usedRosetta) return ArmReduction::Verdict::untested;
    return result.outcome == ProbeResult::Outcome::failed ? ArmReduction::Verdict::armFailed
                                                          : ArmReduction::Verdict::ready;
}

bool reducible(const PluginInstance& instance) {
    const auto& formats = ArmReductions::formats();
    if (std::find(formats.begin(), formats.end(), instance.format) == formats.end()) return false;
    // A file with a single architecture has no second part to give up.
    if (instance.archClass != ArchClass::universal || instance.symlinkTarget) return false;
    return std::none_of(instance.issues.begin(), instance.issues.end(), [](PluginIssue i) { return isBlocking(i); });
}

} // namespace

const std::vector<PluginFormat>& ArmReductions::formats() {
    static const std::vector<PluginFormat> kFormats{PluginFormat::vst3, PluginFormat::audioUnit, PluginFormat::clap};
    return kFormats;
}

std::vector<ArmReduction> ArmReductions::candidates(const std::vector<PluginProduct>& products,
                                                    const std::map<std::string, ProbeResult>& tests, CPUArch machine) {
    std::vector<ArmReduction> out;
    // On any other machine the Intel part is the one in use, so nothing is offered.
    if (machine != CPUArch::arm64) return out;
    // Each entry carries its own copy of the product, so a product with two reducible files
    // appears twice. The stable sort keeps those two in instance order.
    for (const PluginProduct& product : products)
        for (const PluginInstance& instance : product.instances)
            if (reducible(instance)) out.push_back(ArmReduction{product, instance, verdictFor(instance, tests)});
    std::stable_sort(out.begin(), out.end(), [](const ArmReduction& a, const ArmReduction& b) {
        return Unicode::localizedStandardCompare(a.product.name, b.product.name) < 0;
    });
    return out;
}

} // namespace morvanel
