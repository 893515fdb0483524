/*
 * Splits each product's interchangeable files into those a cleanup would keep and those it would
 * remove, and gives each split one verdict. Three routes share this work: the two `candidates`
 * overloads divide files by format and judge them with `commonVerdict`, while `foreignCandidates`
 * divides them by architecture and uses `foreignVerdict`. A verdict function returns the first
 * condition that matches, so the order of its checks decides which problem is reported when
 * several apply. A stored test result affects a verdict only while it is current for its file.
 * Each route ends by sorting its list by product name.
 */
#include "MorvanelCore/Removal/FormatCleanup.h"

#include "MorvanelCore/Support/Unicode.h"
#include "MorvanelCore/Support/VersionText.h"

#include <algorithm>

namespace morvanel::FormatCleanup {
namespace {

using Verdict = CleanupCandidate::Verdict;
using Files = std::vector<PluginInstance>;

bool isInterchangeable(PluginFormat format) {
    return std::find(interchangeable.begin(), interchangeable.end(), format) != interchangeable.end();
}

// Takes no machine, so `commonVerdict` treats Intel-only files as not native even when the cleanup
// runs on an Intel computer.
bool runsEverywhere(ArchClass archClass) {
    return archClass == ArchClass::universal || archClass == ArchClass::arm;
}

// Any machine other than arm64 is treated as Intel, here and in `otherClass`, so the two always
// name opposite classes.
ArchClass ownClass(CPUArch machine) {
    return machine == CPUArch::arm64 ? ArchClass::arm : ArchClass::intel;
}

ArchClass otherClass(CPUArch machine) {
    return machine == CPUArch::arm64 ? ArchClass::intel : ArchClass::arm;
}

// Keeps the input order and leaves the input untouched, so one list can be filtered several times
// for different checks.
template <typename Predicate>
Files filtered(const Files& files, Predicate keep) {
    Files out;
    std::copy_if(files.begin(), files.end(), std::back_inserter(out), keep);
    return out;
}

// Several files of one format collapse into one entry, and the set's ordering is what
// `std::includes` in `foreignVerdict` depends on.
std::set<PluginFormat> formatsOf(const Files& files) {
    std::set<PluginFormat> out;
    for (const auto& file : files) out.insert(file.format);
    return out;
}

CleanupCandidate make(const PluginProduct& product, Files kept, Files removed, Files failedKept, Verdict verdict) {
    return CleanupCandidate{product, std::move(kept), std::move(removed), std::move(failedKept), verdict};
}

} // namespace

std::vector<PluginInstance> alternatives(const PluginProduct& product) {
    return filtered(product.instances, [](const PluginInstance& i) { return isInterchangeable(i.format); });
}

// Results are looked up by path. A file with no result, or with one that is no longer current,
// does not count as failed, so an untested file can still be usable.
bool hasCurrentFailedTest(const PluginInstance& instance, const ProbeStore::Results& tests) {
    const auto found = tests.find(instance.path);
    return found != tests.end() && found->second.isCurrent(instance) &&
           found->second.outcome == ProbeResult::Outcome::failed;
}

bool hasBlockingIssue(const PluginInstance& instance) {
    return std::any_of(instance.issues.begin(), instance.issues.end(), [](PluginIssue i) { return isBlocking(i); });
}

bool isUsable(const PluginInstance& instance, const ProbeStore::Results& tests) {
    return !hasBlockingIssue(instance) && !hasCurrentFailedTest(instance, tests);
}

std::optional<std::string> newestVersion(const std::vector<PluginInstance>& files) {
    std::optional<std::string> newest;
    for (const auto& file : files) {
        if (!file.version) continue;
        // Versions 2.1, none and 2.3 give 2.3: the file without a version is skipped, and 2.1 is
        // replaced because it is older.
        if (!newest || VersionText::isOlder(*newest, *file.version)) newest = file.version;
    }
    return newest;
}

// Only the newest of each side matters: keeping 1.0 and 2.3 while removing 2.2 is not older,
// because 2.3 stays.
bool wouldBeOlder(const std::vector<PluginInstance>& kept, const std::vector<PluginInstance>& removed) {
    const auto keptNewest = newestVersion(kept);
    const auto removedNewest = newestVersion(removed);
    return keptNewest && removedNewest && VersionText::isOlder(*keptNewest, *removedNewest);
}

CleanupCandidate::Verdict commonVerdict(const std::vector<PluginInstance>& kept,
                                        const std::vector<PluginInstance>& removed, const ProbeStore::Results& tests) {
    // Must come before the next check, since `std::all_of` is true for an empty list and would
    // report broken files where there are none.
    if (kept.empty()) return Verdict::nothingToKeep;
    if (std::all_of(kept.begin(), kept.end(), hasBlockingIssue)) return Verdict::keptIsBroken;
    const auto usable = [&](const PluginInstance& i) { return isUsable(i, tests); };
    const Files usableKept = filtered(kept, usable);
    // Also reached by a mixture: if one kept file has a blocking issue and the other a failed
    // test, not all are broken, yet none is usable.
    if (usableKept.empty()) return Verdict::keptFailedTest;
    const Files usableRemoved = filtered(removed, usable);
    const auto native = [](const PluginInstance& i) { return runsEverywhere(i.archClass); };
    if (std::none_of(usableKept.begin(), usableKept.end(), native) &&
        std::any_of(usableRemoved.begin(), usableRemoved.end(), native))
        return Verdict::keepsIntelOnly;
    // Unusable files are left out on both sides, so a newer removed file that is broken or failed
    // its test does not count against the kept ones.
    if (wouldBeOlder(usableKept, usableRemoved)) return Verdict::keepsOlderVersion;
    return Verdict::ready;
}

// Expects `native` to hold no file with a blocking issue, as `foreignCandidates` ensures, because
// only test results are checked on that side.
CleanupCandidate::Verdict foreignVerdict(const std::vector<PluginInstance>& native,
                                         const std::vector<PluginInstance>& removed, const ProbeStore::Results& tests) {
    const Files usableNative =
        filtered(native, [&](const PluginInstance& i) { return !hasCurrentFailedTest(i, tests); });
    if (usableNative.empty()) return Verdict::keptFailedTest;

    const auto removedFormats = formatsOf(removed);
    const auto nativeFormats = formatsOf(native);
    const auto usableFormats = formatsOf(usableNative);
    // Catches a format whose native files all failed while another format still works. If X and Y
    // are removed, native X failed and native Y did not, the verdict is `keptFailedTest` because
    // of X. A format with no native file at all passes through to the coverage check below.
    for (const auto format : removedFormats)
        if (nativeFormats.count(format) && !usableFormats.count(format)) return Verdict::keptFailedTest;

    const Files usableRemoved = filtered(removed, [&](const PluginInstance& i) { return isUsable(i, tests); });
    if (wouldBeOlder(usableNative, usableRemoved)) return Verdict::keepsOlderVersion;
    // Each removed format needs a usable native file. Removing X and Y with only X usable natively
    // ends in `losesFormat`.
    if (std::includes(usableFormats.begin(), usableFormats.end(), removedFormats.begin(), removedFormats.end()))
        return Verdict::ready;
    return Verdict::losesFormat;
}

void sortByName(std::vector<CleanupCandidate>& list) {
    std::stable_sort(list.begin(), list.end(), [](const CleanupCandidate& a, const CleanupCandidate& b) {
        return Unicode::localizedStandardCompare(a.product.name, b.product.name) < 0;
    });
}

std::vector<PluginProduct> eligible(const std::vector<PluginProduct>& products) {
    std::vector<PluginProduct> out;
    // Formats are counted, not files: two copies in the same format make one entry, and the
    // product is left out.
    for (const auto& product : products)
        if (formatsOf(alternatives(product)).size() >= 2) out.push_back(product);
    return out;
}

std::vector<CleanupCandidate> candidates(const std::vector<PluginProduct>& products, const Keeping& keeping,
                                         const ProbeStore::Results& tests) {
    std::vector<CleanupCandidate> out;
    for (const auto& product : eligible(products)) {
        Files kept, removed;
        for (const auto& file : alternatives(product))
            (keeping.formats.count(file.format) ? kept : removed).push_back(file);
        // All of the product's interchangeable files are in kept formats, so there is nothing to
        // offer.
        if (removed.empty()) continue;
        Files failedKept = filtered(kept, [&](const PluginInstance& i) { return hasCurrentFailedTest(i, tests); });
        // Judged before the lists are moved into the candidate below; afterwards their contents
        // could no longer be relied on.
        const Verdict verdict = commonVerdict(kept, removed, tests);
        out.push_back(make(product, std::move(kept), std::move(removed), std::move(failedKept), verdict));
    }
    sortByName(out);
    return out;
}

std::vector<CleanupCandidate> candidates(const std::vector<PluginProduct>& products, const Removing& removing,
                                         const ProbeStore::Results& tests) {
    std::vector<CleanupCandidate> out;
    for (const auto& product : products) {
        Files kept, removed;
        for (const auto& file : alternatives(product))
            (removing.formats.count(file.format) ? removed : kept).push_back(file);
        if (removed.empty()) continue;
        // Handled before `commonVerdict`, which would answer `nothingToKeep`. Products with a
        // single format reach this point because this overload does not filter through `eligible`.
        if (kept.empty()) {
            out.push_back(make(product, {}, std::move(removed), {}, Verdict::removesLastFormat));
            continue;
        }
        Files failedKept = filtered(kept, [&](const PluginInstance& i) { return hasCurrentFailedTest(i, tests); });
        const Verdict verdict = commonVerdict(kept, removed, tests);
        out.push_back(make(product, std::move(kept), std::move(removed), std::move(failedKept), verdict));
    }
    sortByName(out);
    return out;
}

std::vector<PluginProduct> standalone(const std::vector<PluginProduct>& products, PluginFormat format) {
    std::vector<PluginProduct> out;
    // A product without interchangeable files yields an empty set, which differs from the
    // one-element set and is left out.
    for (const auto& product : products)
        if (formatsOf(alternatives(product)) == std::set<PluginFormat>{format}) out.push_back(product);
    return out;
}

std::string foreignLabel(CPUArch machine) {
    return machine == CPUArch::arm64 ? "Intel" : "ARM";
}

std::vector<CleanupCandidate> foreignCandidates(const std::vector<PluginProduct>& products, CPUArch machine,
                                                const ProbeStore::Results& tests) {
    const ArchClass own = ownClass(machine);
    const ArchClass other = otherClass(machine);
    std::vector<CleanupCandidate> out;
    for (const auto& product : products) {
        Files foreign, native, runnable;
        for (const auto& file : alternatives(product)) {
            // Legacy files are foreign on either machine; the other class depends on `machine`.
            if (file.archClass == other || file.archClass == ArchClass::legacy) {
                foreign.push_back(file);
                continue;
            }
            native.push_back(file);
            // `runnable` is the stricter subset that decides the verdict. A native file with a
            // blocking issue is still listed as kept, but cannot justify removing the foreign
            // ones.
            if (!hasBlockingIssue(file) && (file.archClass == ArchClass::universal || file.archClass == own))
                runnable.push_back(file);
        }
        // Without a runnable file the product is skipped entirely rather than given a warning
        // verdict, so its foreign files are never offered for removal here.
        if (foreign.empty() || runnable.empty()) continue;
        Files failedKept = filtered(native, [&](const PluginInstance& i) { return hasCurrentFailedTest(i, tests); });
        const Verdict verdict = foreignVerdict(runnable, foreign, tests);
        out.push_back(make(product, std::move(native), std::move(foreign), std::move(failedKept), verdict));
    }
    sortByName(out);
    return out;
}

} // namespace morvanel::FormatCleanup
