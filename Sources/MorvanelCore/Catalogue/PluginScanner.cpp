#include "MorvanelCore/Catalogue/PluginScanner.h"

#include "MorvanelCore/Catalogue/BundleInspector.h"
#include "MorvanelCore/Catalogue/DAWPluginList.h"
#include "MorvanelCore/Catalogue/ProductGrouper.h"
#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Support/ConcurrentMap.h"
#include "MorvanelCore/Support/ParallelFor.h"
#include "MorvanelCore/Support/PathKey.h"
#include "MorvanelCore/Support/PathText.h"
#include "MorvanelCore/Support/Unicode.h"
#include "MorvanelCore/Support/VersionText.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unordered_set>

namespace morvanel {
namespace {

/// How many inspections have been reported in one scan. The increment and its read are one step.
struct ProgressCounter {
    std::mutex lock;
    std::size_t value = 0;

    std::size_t next() {
        std::lock_guard guard(lock);
        return ++value;
    }
};

/// The instance of a path whose inspection could not even be attempted (out of memory, say): what the path
/// itself tells, and an issue saying that nothing inside could be read.
PluginInstance uninspected(const PluginScanner::Found& found) {
    PluginInstance instance;
    instance.path = found.path;
    instance.format = found.location.format;
    instance.scope = found.location.scope;
    const std::string name = PathText::lastComponent(found.path);
    const std::string extension = PathText::extension(name);
    instance.fileName = extension.empty() ? name : name.substr(0, name.size() - extension.size() - 1);
    instance.issues.push_back(PluginIssue::unreadableMetadata);
    return instance;
}

PluginInstance inspected(const PluginScanner::Found& found) {
    try {
        return BundleInspector::inspect(found.path, found.location);
    } catch (...) {
        try {
            return uninspected(found);
        } catch (...) {
            return PluginInstance{};
        }
    }
}

/// Inspects every found plug-in, reporting each completed inspection in order.
std::vector<PluginInstance> inspectAll(const std::vector<PluginScanner::Found>& found,
                                       const PluginScanner::Progress& progress) {
    const std::size_t total = found.size();
    ProgressCounter counter;
    ConcurrentMap::Progress completed;
    if (progress) {
        // The map reports completions one at a time on the thread that runs it; the count it passes is not
        // used, the scan's own counter is.
        completed = [&counter, &progress, total](std::size_t) { progress(counter.next(), total); };
    }
    return ConcurrentMap::run(found, completed, inspected);
}

ReceiptIndex loadReceipts(const PathContext& context, unsigned processors) noexcept {
    try {
        return ReceiptIndex::load(context, BillOfMaterials::inProcessLister(), processors);
    } catch (...) {
        return ReceiptIndex{};
    }
}

/// Instances given to one thread at a time when the facts read beside the inspection are applied.
constexpr std::size_t kApplyChunk = 512;

} // namespace

PluginScanner::BesideInspection PluginScanner::readBesideInspection(const PathContext& context,
                                                                    unsigned processors) noexcept {
    BesideInspection out;
    out.receipts = loadReceipts(context, processors);
    try {
        // Each receipt's version is cleaned once here, not once for every plug-in it lists.
        const auto& receipts = out.receipts.receipts();
        out.receiptVersions.reserve(receipts.size());
        for (const Receipt& receipt : receipts)
            out.receiptVersions.push_back(VersionText::clean(receipt.version).value);
    } catch (...) {
        out.receiptVersions.clear(); // out of memory: versions are cleaned as they are needed
    }
    try {
        out.dawKinds = DAWPluginList::kinds(context);
    } catch (...) {
        out.dawKinds.clear();
    }
    return out;
}

ScanResult PluginScanner::scan(const PathContext& context, const StoredKinds& stored,
                               const Progress& progress) noexcept {
    const auto start = std::chrono::steady_clock::now();
    ScanResult result;
    try {
        // Discovery and inspection run on a thread of their own, so that progress never reaches the caller's
        // thread (the map reports on the thread that waits for it). The receipts (every bill of materials read
        // whole) and the DAW lists are read on other threads from the start: discovery lists folders on one
        // processor, and they take half of the others meanwhile, before the inspection needs all of them.
        std::future<BesideInspection> beside;
        std::vector<PluginInstance> instances;
        auto discoverAndInspect = [&instances, &beside, &context, &progress]() noexcept {
            try {
                try {
                    beside = std::async(std::launch::async, [context] {
                        return readBesideInspection(context, ConcurrentMap::activeProcessorCount() / 2);
                    });
                } catch (...) {
                    // No thread to spare: they are read after the inspection.
                }
                instances = inspectAll(discover(context), progress);
            } catch (...) {
                instances.clear();
            }
        };
        try {
            std::thread task(discoverAndInspect);
            task.join();
        } catch (...) {
            discoverAndInspect(); // the thread could not be started: the work is still done, here
        }

        BesideInspection facts =
            beside.valid() ? beside.get() : readBesideInspection(context, ConcurrentMap::activeProcessorCount());

        // Versions come from receipts and kinds from the DAW lists for each instance on its own, so the instances
        // are shared out between threads; the stored answers are asked on this thread alone, as the caller's
        // lookup need not be safe to call from several at once.
        const std::size_t chunks = (instances.size() + kApplyChunk - 1) / kApplyChunk;
        ParallelFor::run(chunks, ParallelFor::defaultThreads(), [&instances, &facts](std::size_t chunk) {
            const std::size_t end = std::min(instances.size(), (chunk + 1) * kApplyChunk);
            for (std::size_t i = chunk * kApplyChunk; i < end; ++i) {
                try {
                    applyReceiptVersion(instances[i], facts.receipts, facts.receiptVersions);
                    applyDAWList(instances[i], facts.dawKinds);
                } catch (...) {
                    // Out of memory: this instance keeps what its own files told.
                }
            }
        });
        applyAnswers(instances, stored);
        result.receipts = std::move(facts.receipts);
        result.products = ProductGrouper::group(std::move(instances));
    } catch (...) {
        // Out of memory at a step after the inspection: the result keeps what was done.
    }
    result.duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

void PluginScanner::applyReceiptVersion(PluginInstance& instance, const ReceiptIndex& receipts,
                                        const std::vector<std::optional<std::string>>& cleanedVersions) {
    if (instance.version) return; // the bundle's own version always wins
    const Receipt* const first = receipts.receipts().data();
    for (const Receipt* owner : receipts.owners(instance.path)) {
        const auto index = static_cast<std::size_t>(owner - first);
        // The version token, as bundle versions are kept: "1.2 build 7" becomes "1.2".
        std::optional<std::string> cleaned =
            index < cleanedVersions.size() ? cleanedVersions[index] : VersionText::clean(owner->version).value;
        if (!cleaned) continue;
        instance.version = std::move(cleaned);
        instance.versionSource = VersionSource::receipt;
        return;
    }
}

void PluginScanner::applyDAWList(PluginInstance& instance, const DAWPluginList::KindsMap& kinds) {
    if (!instance.kinds.empty()) return; // the file's own metadata wins
    const auto listed = kinds.find(PathKey::make(PathText::lastComponent(instance.path)));
    if (listed != kinds.end()) instance.kinds = listed->second;
}

void PluginScanner::applyAnswers(std::vector<PluginInstance>& instances, const StoredKinds& stored) {
    if (!stored) return;
    for (PluginInstance& instance : instances) {
        if (!instance.kinds.empty()) continue;
        if (auto kinds = stored(instance)) instance.kinds = std::move(*kinds);
    }
}

std::vector<PluginScanner::Found> PluginScanner::discover(const PathContext& context) {
    std::vector<Found> found;
    std::unordered_set<std::string> seen; // exact texts, shared by every table entry of this discovery
    for (const auto& location : context.formatLocations()) {
        walk(location.path, 0, [&](const std::string& child) {
            if (!location.extensions.count(Unicode::lowercased(PathText::extension(child)))) return false;
            if (seen.insert(child).second) found.push_back({child, location});
            return true; // a plug-in, or one already found: never entered
        });
    }
    return found;
}

void PluginScanner::walk(const std::string& folder, int depth, const std::function<bool(const std::string&)>& visit) {
    auto names = FileProbe::listing(folder);
    // Plain string order; two names with one composed form (or both not UTF-8) keep a fixed order by their bytes.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        if (Unicode::plainLess(a, b)) return true;
        return !Unicode::plainLess(b, a) && a < b;
    });
    for (const auto& name : names) {
        if (name.starts_with('.')) continue;
        const std::string child = folder + "/" + name;
        if (visit(child)) continue;
        if (depth > kMaxEnteredDepth) continue;
        struct stat st {};
        if (::lstat(child.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        walk(child, depth + 1, visit);
    }
}

} // namespace morvanel
