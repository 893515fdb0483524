#pragma once

#include "MorvanelCore/Model/CPUArch.h"
#include "MorvanelCore/Model/PluginProduct.h"
#include "MorvanelCore/Testing/ProbeStore.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvanel {

/// One product in a format cleanup: which of its files stay, which would go, and whether that is safe.
/// A plain value; equality covers every field.
struct CleanupCandidate {
    /// The judgement on one product, from safe to blocked. Declaration order is the order of the cases.
    enum class Verdict {
        ready,             ///< the cleanup is safe for this product
        keepsOlderVersion, ///< the newest kept version is older than the newest removed one
        keepsIntelOnly,    ///< no usable kept file is universal or ARM-only, while a usable removed one is
        losesFormat,       ///< a removed format would no longer exist in a usable native file
        nothingToKeep,     ///< no file of the product would be kept
        keptIsBroken,      ///< every kept file has a blocking issue
        keptFailedTest,    ///< no kept file is usable, or a shared format's native files all failed their test
        removesLastFormat, ///< removing the chosen formats removes every interchangeable file
    };

    PluginProduct product;
    std::vector<PluginInstance> kept;       ///< the product's files that stay
    std::vector<PluginInstance> removed;    ///< the files the cleanup would remove
    std::vector<PluginInstance> failedKept; ///< the kept files with a current failed test
    Verdict verdict = Verdict::ready;

    const std::string& id() const { return product.id; }
    /// False only for `nothingToKeep` and `keptIsBroken`.
    bool isSelectable() const;
    /// True only for `ready`.
    bool isSelectedByDefault() const;
    /// The removed files' sizes, summed (a sum past the largest value stays there).
    int64_t removedSize() const;
    /// The formats that only the removed files provide once blocked and failed kept files are set aside, in the
    /// order of all formats.
    std::vector<PluginFormat> lostFormats() const;
    /// The kept file to test next, when no kept file is yet known to work: the first untested one this machine
    /// can test, preferring one that runs natively.
    std::optional<PluginInstance> nextTest(const ProbeStore::Results& results, CPUArch machine) const;

    bool operator==(const CleanupCandidate&) const = default;
};

} // namespace morvanel

template <>
struct std::hash<morvanel::CleanupCandidate> {
    size_t operator()(const morvanel::CleanupCandidate& candidate) const noexcept;
};
