#pragma once

// The rules of a format cleanup: which products take part, which of each product's files would be kept and which
// removed, and the verdict that keeps the user from losing the only working copy. Pure functions over the
// catalogue and the stored test results; safe from any thread.

#include "MorvanelCore/Model/CPUArch.h"
#include "MorvanelCore/Model/PluginProduct.h"
#include "MorvanelCore/Removal/CleanupCandidate.h"
#include "MorvanelCore/Testing/ProbeStore.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvanel::FormatCleanup {

/// The products that exist in at least two different interchangeable formats, in their order.
std::vector<PluginProduct> eligible(const std::vector<PluginProduct>& products);

/// The formats a cleanup keeps (every other interchangeable file goes).
struct Keeping {
    std::set<PluginFormat> formats;
};
/// The formats a cleanup removes (every other interchangeable file stays).
struct Removing {
    std::set<PluginFormat> formats;
};

/// Candidates for keeping only the given formats, over the eligible products.
std::vector<CleanupCandidate> candidates(const std::vector<PluginProduct>& products, const Keeping& keeping,
                                         const ProbeStore::Results& tests);

/// Candidates for removing the given formats, over every product given.
std::vector<CleanupCandidate> candidates(const std::vector<PluginProduct>& products, const Removing& removing,
                                         const ProbeStore::Results& tests);

/// The products whose only interchangeable format is `format`, in their order.
std::vector<PluginProduct> standalone(const std::vector<PluginProduct>& products, PluginFormat format);

/// The name of the other architecture on `machine`: "Intel" on arm64, "ARM" elsewhere. Not translated.
std::string foreignLabel(CPUArch machine);

/// Candidates for removing the files built only for the other architecture (and PowerPC files), for products
/// that keep at least one file that runs natively.
std::vector<CleanupCandidate> foreignCandidates(const std::vector<PluginProduct>& products, CPUArch machine,
                                                const ProbeStore::Results& tests);

// The rules the candidates are made of, each usable alone.

/// The product's files of interchangeable formats, in the product's order.
std::vector<PluginInstance> alternatives(const PluginProduct& product);
/// A stored result counts only while it is current for the file.
bool hasCurrentFailedTest(const PluginInstance& instance, const ProbeStore::Results& tests);
bool hasBlockingIssue(const PluginInstance& instance);
/// No blocking issue and no current failed test.
bool isUsable(const PluginInstance& instance, const ProbeStore::Results& tests);
/// The newest version among the files, in list order; a version without digits never replaces nor is replaced.
std::optional<std::string> newestVersion(const std::vector<PluginInstance>& files);
/// Whether the newest kept version is numerically older than the newest removed one (false without either).
bool wouldBeOlder(const std::vector<PluginInstance>& kept, const std::vector<PluginInstance>& removed);
/// The verdict of keeping `kept` and removing `removed`.
CleanupCandidate::Verdict commonVerdict(const std::vector<PluginInstance>& kept,
                                        const std::vector<PluginInstance>& removed, const ProbeStore::Results& tests);
/// The verdict of removing the foreign files `removed` while the runnable native files `native` stay.
CleanupCandidate::Verdict foreignVerdict(const std::vector<PluginInstance>& native,
                                         const std::vector<PluginInstance>& removed, const ProbeStore::Results& tests);
/// Sorts by product name in the order shown to the user (case ignored, digits by value), keeping ties in order.
void sortByName(std::vector<CleanupCandidate>& candidates);

} // namespace morvanel::FormatCleanup
