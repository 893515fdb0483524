#include "MorvanelCore/Catalogue/ProductGrouper.h"

#include "MorvanelCore/Catalogue/VendorDirectory.h"
#include "MorvanelCore/Support/Localization.h"
#include "MorvanelCore/Support/NameKey.h"
#include "MorvanelCore/Support/ParallelFor.h"
#include "MorvanelCore/Support/Unicode.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <iterator>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace morvanel {
namespace {

/// Plain string order, with byte order between canonically equivalent texts so that every order is total.
bool totalLess(const std::string& a, const std::string& b) {
    if (Unicode::plainLess(a, b)) return true;
    if (Unicode::plainLess(b, a)) return false;
    return a < b;
}

/// A forest over instance numbers: every instance starts as its own root. No rank or size is kept; finding
/// halves the path it walks.
class UnionFind {
public:
    explicit UnionFind(size_t count) : parent_(count) {
        for (size_t i = 0; i < count; ++i) parent_[i] = i;
    }

    size_t find(size_t i) {
        while (parent_[i] != i) {
            parent_[i] = parent_[parent_[i]];
            i = parent_[i];
        }
        return i;
    }

    /// Makes the root of `a` a child of the root of `b`.
    void unite(size_t a, size_t b) {
        const size_t rootA = find(a);
        const size_t rootB = find(b);
        if (rootA != rootB) parent_[rootA] = rootB;
    }

private:
    std::vector<size_t> parent_;
};

/// An instance's identities with their hashes, in the order of the hashes, pointing into its resolution: two
/// instances are told apart or together mostly by their hashes, comparing a text only where two hashes are
/// equal. Resolution gives six identities at most; an instance with more is compared by its sets.
struct IdentityHashes {
    static constexpr size_t kMax = 6;
    std::array<std::pair<size_t, const std::string*>, kMax> entries{};
    size_t count = 0;
    bool complete = false;

    IdentityHashes() = default;
    explicit IdentityHashes(const std::set<std::string>& identities) {
        if (identities.size() > kMax) return;
        for (const auto& identity : identities) {
            // Six at most: an insertion as they come keeps them in order.
            std::pair<size_t, const std::string*> entry{std::hash<std::string_view>()(identity), &identity};
            size_t at = count++;
            for (; at > 0 && entry < entries[at - 1]; --at) entries[at] = entries[at - 1];
            entries[at] = entry;
        }
        complete = true;
    }

    /// Whether the two share an identity; absent when only their sets can tell.
    std::optional<bool> share(const IdentityHashes& other) const {
        if (!complete || !other.complete) return std::nullopt;
        for (size_t a = 0, b = 0; a < count && b < other.count;) {
            if (entries[a].first == other.entries[b].first) {
                if (*entries[a].second == *other.entries[b].second) return true;
                return std::nullopt; // two texts of one hash: the sets tell
            }
            entries[a].first < other.entries[b].first ? ++a : ++b;
        }
        return false;
    }
};

/// Whether two identity sets share an element: walks the smaller, looks up in the larger.
bool shareIdentity(const std::set<std::string>& a, const std::set<std::string>& b) {
    const auto& small = a.size() <= b.size() ? a : b;
    const auto& large = a.size() <= b.size() ? b : a;
    for (const auto& identity : small)
        if (large.count(identity)) return true;
    return false;
}

} // namespace

const std::string* ProductGrouper::mostFrequentOf(const std::vector<const std::string*>& texts) {
    const std::string* best = nullptr;
    size_t bestCount = 0;
    const auto consider = [&](const std::string* text, size_t count) {
        if (!best || count > bestCount || (count == bestCount && totalLess(*text, *best))) {
            best = text;
            bestCount = count;
        }
    };
    constexpr size_t kCountedInPlace = 32;
    if (texts.size() <= kCountedInPlace) {
        for (size_t i = 0; i < texts.size(); ++i) {
            bool seen = false;
            for (size_t j = 0; j < i && !seen; ++j) seen = *texts[j] == *texts[i];
            if (seen) continue;
            size_t count = 1;
            for (size_t j = i + 1; j < texts.size(); ++j) count += *texts[j] == *texts[i] ? 1 : 0;
            consider(texts[i], count);
        }
        return best;
    }
    std::unordered_map<std::string_view, size_t> counts;
    counts.reserve(texts.size());
    std::vector<const std::string*> distinct;
    for (const std::string* text : texts)
        if (++counts[*text] == 1) distinct.push_back(text);
    for (const std::string* text : distinct) consider(text, counts[*text]);
    return best;
}

namespace {

std::string productVendor(const std::vector<const ResolvedInstance*>& group, const std::string& unknown) {
    int64_t best = ResolvedInstance::noVendorRank;
    for (const auto* r : group)
        if (r->vendor) best = std::min(best, r->vendorRank);
    std::vector<const std::string*> vendors;
    for (const auto* r : group)
        if (r->vendor && r->vendorRank == best) vendors.push_back(&*r->vendor);
    if (const std::string* vendor = ProductGrouper::mostFrequentOf(vendors)) return *vendor;
    return unknown;
}

/// `work(begin, end)` over runs of `chunk` elements (the last may be shorter) that together cover [0, count):
/// on several threads when there are at least two times `perThread` elements, else on the calling thread alone.
/// The threads take the runs in turn, so one that the system holds back delays the others by one run at most.
/// Whatever number of threads could be started, every run is done. The first failure of any run is thrown once
/// all have ended; runs not yet taken are then skipped.
template <typename Work>
void inRuns(size_t count, size_t perThread, size_t chunk, const Work& work) {
    const size_t threads = std::min<size_t>(ParallelFor::defaultThreads(), count / perThread);
    if (threads < 2) {
        if (count) work(size_t{0}, count);
        return;
    }
    std::atomic<size_t> next{0};
    std::mutex failureMutex;
    std::exception_ptr failure; // the first one; guarded by failureMutex
    const auto loop = [&] {
        try {
            for (size_t begin = next.fetch_add(chunk); begin < count; begin = next.fetch_add(chunk))
                work(begin, std::min(count, begin + chunk));
        } catch (...) {
            next = count;
            std::lock_guard lock(failureMutex);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (size_t t = 1; t < threads; ++t) helpers.emplace_back(loop);
    } catch (...) {
        // Fewer threads than wanted still do every run.
    }
    loop();
    for (auto& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
}

/// One sorted list of the elements of several sorted lists, merged two by two.
template <typename T>
std::vector<T> mergeSorted(std::vector<std::vector<T>>&& lists) {
    if (lists.empty()) return {};
    std::vector<T> merged;
    while (lists.size() > 1) {
        std::vector<std::vector<T>> next;
        next.reserve((lists.size() + 1) / 2);
        for (size_t l = 0; l + 1 < lists.size(); l += 2) {
            merged.clear();
            merged.reserve(lists[l].size() + lists[l + 1].size());
            std::merge(lists[l].begin(), lists[l].end(), lists[l + 1].begin(), lists[l + 1].end(),
                       std::back_inserter(merged));
            next.push_back(std::move(merged));
            merged = {};
        }
        if (lists.size() % 2) next.push_back(std::move(lists.back()));
        lists = std::move(next);
    }
    return std::move(lists.front());
}

/// The place of each format's label in plain string order (equal labels share a place), for ordering the
/// instances of a product without building the labels again for every comparison.
std::array<size_t, RawEnumCases<PluginFormat>::cases.size()> labelPlaces() {
    constexpr auto& cases = RawEnumCases<PluginFormat>::cases;
    std::array<std::string, cases.size()> labels;
    for (size_t f = 0; f < cases.size(); ++f) labels[f] = label(cases[f].first);
    std::array<size_t, cases.size()> places{};
    for (size_t f = 0; f < cases.size(); ++f)
        for (size_t g = 0; g < cases.size(); ++g) places[f] += totalLess(labels[g], labels[f]) ? 1 : 0;
    return places;
}

/// Below two runs of these, the work stays on the calling thread: starting threads would cost more.
constexpr size_t kResolvedPerThread = 1000;
constexpr size_t kProductsPerThread = 1000;
/// Runs handed to a thread at a time.
constexpr size_t kResolvedPerRun = 1000;
constexpr size_t kProductsPerRun = 64;

size_t formatIndex(PluginFormat format) {
    constexpr auto& cases = RawEnumCases<PluginFormat>::cases;
    for (size_t f = 0; f < cases.size(); ++f)
        if (cases[f].first == format) return f;
    return 0;
}

} // namespace

std::optional<std::string> ProductGrouper::mostFrequent(const std::vector<std::string>& texts) {
    std::vector<const std::string*> pointers;
    pointers.reserve(texts.size());
    for (const auto& text : texts) pointers.push_back(&text);
    if (const std::string* best = mostFrequentOf(pointers)) return *best;
    return std::nullopt;
}

std::string ProductGrouper::displayName(const std::vector<const ResolvedInstance*>& group) {
    // An empty declared name says nothing; it would otherwise win every tie and leave the product unnamed.
    std::vector<const std::string*> names;
    for (const auto* r : group)
        if (r->declaredName && !r->declaredName->empty()) names.push_back(&*r->declaredName);
    if (names.empty())
        for (const auto* r : group) names.push_back(&r->baseName);
    if (const std::string* name = mostFrequentOf(names)) return *name;
    return std::string();
}

std::vector<PluginProduct> ProductGrouper::group(const std::vector<PluginInstance>& instances) {
    std::vector<PluginInstance> copy = instances;
    return group(std::move(copy));
}

std::vector<PluginProduct> ProductGrouper::group(std::vector<PluginInstance>&& instances) {
    const size_t count = instances.size();
    const VendorDirectory directory(instances);
    // Every (name key, instance number) pair, in the order of the keys' bytes and then of the numbers: the
    // instances of each name key lie together, ascending. Each run of instances sorts its own pairs where it is
    // resolved; the sorted runs are then merged. Resolution never yields the empty key, and it is skipped here
    // too: files whose names hold no letter or number are never united through their name.
    using KeyPair = std::pair<std::string_view, size_t>;
    std::vector<ResolvedInstance> resolved(count);
    std::vector<IdentityHashes> identityHashes(count);
    std::vector<std::vector<KeyPair>> sortedRuns;
    std::mutex sortedRunsMutex;
    inRuns(count, kResolvedPerThread, kResolvedPerRun, [&](size_t begin, size_t end) {
        std::vector<KeyPair> pairs;
        pairs.reserve((end - begin) * 2);
        for (size_t i = begin; i < end; ++i) {
            resolved[i] = directory.resolve(instances[i]);
            identityHashes[i] = IdentityHashes(resolved[i].identities);
            for (const auto& key : resolved[i].nameKeys)
                if (!key.empty()) pairs.emplace_back(key, i);
        }
        std::sort(pairs.begin(), pairs.end());
        std::lock_guard lock(sortedRunsMutex);
        sortedRuns.push_back(std::move(pairs));
    });
    std::vector<KeyPair> byNameKey = mergeSorted(std::move(sortedRuns));

    // Pairs already in one group need no look at their identities: uniting them would change nothing.
    UnionFind forest(count);
    for (size_t first = 0; first < byNameKey.size();) {
        size_t last = first + 1;
        while (last < byNameKey.size() && byNameKey[last].first == byNameKey[first].first) ++last;
        for (size_t a = first; a < last; ++a)
            for (size_t b = a + 1; b < last; ++b) {
                const size_t i = byNameKey[a].second;
                const size_t j = byNameKey[b].second;
                if (forest.find(i) == forest.find(j)) continue;
                std::optional<bool> shared = identityHashes[i].share(identityHashes[j]);
                if (!shared) shared = shareIdentity(resolved[i].identities, resolved[j].identities);
                if (*shared) forest.unite(i, j);
            }
        first = last;
    }

    // The groups in the order of their roots, each listing its instances in ascending order: group g holds
    // members[bounds[g]] up to members[bounds[g + 1]].
    std::vector<size_t> rootOf(count);
    std::vector<size_t> offset(count + 1, 0);
    for (size_t i = 0; i < count; ++i) ++offset[(rootOf[i] = forest.find(i)) + 1];
    for (size_t r = 0; r < count; ++r) offset[r + 1] += offset[r];
    std::vector<size_t> members(count);
    {
        std::vector<size_t> fill(offset.begin(), offset.end() - 1);
        for (size_t i = 0; i < count; ++i) members[fill[rootOf[i]]++] = i;
    }
    std::vector<size_t> bounds;
    for (size_t r = 0; r < count; ++r)
        if (offset[r] != offset[r + 1]) bounds.push_back(offset[r]);
    bounds.push_back(count);
    const size_t groupCount = bounds.size() - 1;

    // Each group's product, the groups shared out over threads as the instances were.
    const auto places = labelPlaces();
    const std::string unknown = tr("Unknown");
    std::vector<PluginProduct> products(groupCount);
    std::vector<std::string> sortKeys(groupCount); // each name's collation key: two compare as their names do
    inRuns(groupCount, kProductsPerThread, kProductsPerRun, [&](size_t firstGroup, size_t endGroup) {
        std::vector<const ResolvedInstance*> group;
        std::vector<size_t> order;
        for (size_t g = firstGroup; g < endGroup; ++g) {
            const auto begin = members.begin() + static_cast<std::ptrdiff_t>(bounds[g]);
            const auto end = members.begin() + static_cast<std::ptrdiff_t>(bounds[g + 1]);
            group.clear();
            for (auto i = begin; i != end; ++i) group.push_back(&resolved[*i]);

            PluginProduct& product = products[g];
            product.vendor = productVendor(group, unknown);
            product.name = displayName(group);
            // By label, then by path; the sort is stable, so equal ones keep ascending instance order.
            order.assign(begin, end);
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                const size_t la = places[formatIndex(instances[a].format)];
                const size_t lb = places[formatIndex(instances[b].format)];
                if (la != lb) return la < lb;
                return totalLess(instances[a].path, instances[b].path);
            });
            product.instances.reserve(order.size());
            for (size_t i : order) product.instances.push_back(std::move(instances[i])); // each in one group only
            product.id = NameKey::make(product.vendor) + "/" + NameKey::make(product.name) + "/" +
                         (product.instances.empty() ? std::string() : product.instances.front().path);
            sortKeys[g] = Unicode::localizedSortKey(product.name);
        }
    });
    // The resolutions are released where they were made, on several threads.
    inRuns(count, kResolvedPerThread, kResolvedPerRun, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) resolved[i] = ResolvedInstance();
    });

    // Finder order by name; equal names fall back to plain order of name and identifier, so the list is the
    // same whatever order the instances came in.
    std::vector<size_t> sorted(products.size());
    for (size_t p = 0; p < sorted.size(); ++p) sorted[p] = p;
    std::sort(sorted.begin(), sorted.end(), [&](size_t a, size_t b) {
        if (const int c = sortKeys[a].compare(sortKeys[b]); c != 0) return c < 0;
        if (products[a].name != products[b].name) return totalLess(products[a].name, products[b].name);
        return totalLess(products[a].id, products[b].id);
    });
    std::vector<PluginProduct> result;
    result.reserve(products.size());
    for (size_t p : sorted) result.push_back(std::move(products[p]));
    return result;
}

} // namespace morvanel
