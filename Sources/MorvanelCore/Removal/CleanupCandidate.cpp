/*
 * Answers questions about one product's cleanup from its stored file lists and verdict: whether it
 * can be chosen, what it frees, which formats it loses and what to test next. The verdict is only
 * read here, never worked out. Files are matched to failures and test results by path.
 */
#include "MorvanelCore/Removal/CleanupCandidate.h"

#include "MorvanelCore/Removal/FormatCleanup.h"
#include "MorvanelCore/Testing/Testability.h"

#include <algorithm>
#include <limits>
#include <set>

namespace morvanel {

bool CleanupCandidate::isSelectable() const {
    // The remaining warning verdicts, `keptFailedTest` and `removesLastFormat` among them, can
    // still be chosen, but only by hand.
    return verdict != Verdict::nothingToKeep && verdict != Verdict::keptIsBroken;
}

bool CleanupCandidate::isSelectedByDefault() const {
    return verdict == Verdict::ready;
}

int64_t CleanupCandidate::removedSize() const {
    int64_t total = 0;
    for (const auto& file : removed)
        if (__builtin_add_overflow(total, file.sizeBytes, &total)) return std::numeric_limits<int64_t>::max();
    return total;
}

std::vector<PluginFormat> CleanupCandidate::lostFormats() const {
    // One usable kept file is enough to save its format. With a failed VST3 and a sound CLAP kept,
    // and a VST3 and an AAX removed, this holds only CLAP, so VST3 and AAX are both lost.
    std::set<PluginFormat> kept;
    for (const auto& file : this->kept) {
        const bool failed = std::any_of(failedKept.begin(), failedKept.end(),
                                        [&](const PluginInstance& f) { return f.path == file.path; });
        if (!failed && !FormatCleanup::hasBlockingIssue(file)) kept.insert(file.format);
    }
    std::vector<PluginFormat> out;
    // Going through the formats rather than the files names each one once, however many of its
    // files are removed.
    for (const auto format : allCases<PluginFormat>()) {
        const bool removes =
            std::any_of(removed.begin(), removed.end(), [&](const PluginInstance& f) { return f.format == format; });
        if (removes && !kept.count(format)) out.push_back(format);
    }
    return out;
}

std::optional<PluginInstance> CleanupCandidate::nextTest(const ProbeStore::Results& results, CPUArch machine) const {
    // Points into `kept`, which this method does not change; the chosen file is copied on return.
    std::vector<const PluginInstance*> testable;
    for (const auto& file : kept) {
        const auto found = results.find(file.path);
        if (found != results.end() && found->second.isCurrent(file)) {
            // A kept file that opened (or loaded without an editor) is known to work: nothing more to test.
            if (found->second.outcome != ProbeResult::Outcome::failed) return std::nullopt;
            // A current failure is not tested again, but the search goes on. An outdated result
            // counts as no result.
            continue;
        }
        if (!probeRefusal(file, machine)) testable.push_back(&file);
    }
    // On arm64, an Intel-only file followed by a universal one yields the universal one; the
    // Intel-only file is returned only when nothing native is testable.
    const ArchClass own = machine == CPUArch::arm64 ? ArchClass::arm : ArchClass::intel;
    for (const auto* file : testable)
        if (file->archClass == ArchClass::universal || file->archClass == own) return *file;
    if (!testable.empty()) return *testable.front();
    return std::nullopt;
}

} // namespace morvanel

size_t std::hash<morvanel::CleanupCandidate>::operator()(const morvanel::CleanupCandidate& candidate) const noexcept {
    const std::hash<std::string> text;
    size_t h = text(candidate.product.id);
    const auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    for (const auto* list : {&candidate.kept, &candidate.removed, &candidate.failedKept}) {
        // The sizes mark where each list ends: one file in `kept` feeds in 1, path, 0, while the
        // same file in `removed` feeds in 0, 1, path.
        mix(list->size());
        for (const auto& file : *list) mix(text(file.path));
    }
    mix(static_cast<size_t>(candidate.verdict));
    return h;
}
