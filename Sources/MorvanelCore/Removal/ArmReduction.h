#pragma once

#include "MorvanelCore/Model/PluginInstance.h"
#include "MorvanelCore/Model/PluginProduct.h"
#include "MorvanelCore/Testing/ProbeResult.h"

#include <map>
#include <string>
#include <vector>

namespace morvanel {

/// One universal plug-in file that may lose its Intel part, with what the stored tests say about its ARM part.
struct ArmReduction {
    enum class Verdict {
        ready,     ///< a current native test did not fail
        untested,  ///< no current native test
        armFailed, ///< a current native test failed
    };

    PluginProduct product;
    PluginInstance instance;
    Verdict verdict = Verdict::untested;

    const std::string& id() const { return instance.path; }
    bool operator==(const ArmReduction&) const = default;
};

/// Which plug-in files may be reduced to their ARM part.
struct ArmReductions {
    /// The formats whose files may be reduced.
    static const std::vector<PluginFormat>& formats();

    /// The universal VST3, Audio Unit and CLAP files of `products` that are not links and have no blocking issue,
    /// sorted stably by product name in localized standard order; empty unless `machine` is arm64.
    static std::vector<ArmReduction> candidates(const std::vector<PluginProduct>& products,
                                                const std::map<std::string, ProbeResult>& tests, CPUArch machine);
};

} // namespace morvanel
