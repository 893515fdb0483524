#include "MorvanelCore/Catalogue/PluginScanner.h"

#include "MorvanelCore/Catalogue/BundleInspector.h"
#include "MorvanelCore/Catalogue/DAWPluginList.h"
#include "MorvanelCore/Catalogue/ProductGrouper.h"
#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Support/ConcurrentMap.h"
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

} // namespace

ScanResult PluginScanner::scan(const PathContext& context, const StoredKinds& stored,
                               const Progress& progress) noexcept {
    const auto start = std::chrono::steady_clock::now();
    ScanResult result;
    try {
        // Discovery and inspection run on a thread of their own, so that progress never reaches the caller's
        // thread (the map reports on the thread that waits for it). The receipts (every bill of materials read
        // whole) are read on another thread during the inspection; not before it, where they would take the
        // processors from the discovery that everything else waits for.
        std::future<ReceiptIndex> receipts;
        std::vector<PluginInstance> instances;
        auto discoverAndInspect = [&instances, &receipts, &context, &progress]() noexcept {
            try {
                const std::vector<Found> found = discover(context);
                try {
                    // Beside the inspection, which takes every processor, a few threads read them in about its
                    // time; more would only cost their own start and stop.
                    receipts = std::async(std::launch::async, [context] {
                        return loadReceipts(context, ConcurrentMap::activeProcessorCount() / 4);
                    });
                } catch (...) {
                    // No thread to spare: they are read after the inspection.
                }
                instances = inspectAll(found, progress);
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

        result.receipts =
            receipts.valid() ? receipts.get() : loadReceipts(context, ConcurrentMap::activeProcessorCount());

        applyReceiptVersions(instances, result.receipts);
        applyDAWLists(instances, context);
        applyAnswers(instances, stored);
        result.products = ProductGrouper::group(std::move(instances));
    } catch (...) {
        // Out of memory at a step after the inspection: the result keeps what was done.
    }
    result.duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

void PluginScanner::applyReceiptVersions(std::vector<PluginInstance>& instances, const ReceiptIndex& receipts) {
    for (PluginInstance& instance : instances) {
        if (instance.version) continue; // the bundle's own version always wins
        for (const Receipt* owner : receipts.owners(instance.path)) {
            VersionText::Cleaned cleaned = VersionText::clean(owner->version);
            if (!cleaned.value) continue;
            // The version token, as bundle versions are kept: "1.2 build 7" becomes "1.2".
            instance.version = std::move(cleaned.value);
            instance.versionSource = VersionSource::receipt;
            break;
        }
    }
}

void PluginScanner::applyDAWLists(std::vector<PluginInstance>& instances, const PathContext& context) {
    const DAWPluginList::KindsMap kinds = DAWPluginList::kinds(context); // read once, needed or not
    for (PluginInstance& instance : instances) {
        if (!instance.kinds.empty()) continue; // the file's own metadata wins
        const auto listed = kinds.find(PathKey::make(PathText::lastComponent(instance.path)));
        if (listed != kinds.end()) instance.kinds = listed->second;
    }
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
