#include "MorvanelCore/Catalogue/ProductGrouper.h"

#include "MorvanelCore/Catalogue/VendorDirectory.h"
#include "MorvanelCore/Support/Localization.h"
#include "MorvanelCore/Support/NameKey.h"
#include "MorvanelCore/Support/Unicode.h"

#include <algorithm>
#include <map>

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

/// Whether two identity sets share an element: walks the smaller, looks up in the larger.
bool shareIdentity(const std::set<std::string>& a, const std::set<std::string>& b) {
    const auto& small = a.size() <= b.size() ? a : b;
    const auto& large = a.size() <= b.size() ? b : a;
    for (const auto& identity : small)
        if (large.count(identity)) return true;
    return false;
}

std::string productVendor(const std::vector<const ResolvedInstance*>& group) {
    int64_t best = ResolvedInstance::noVendorRank;
    for (const auto* r : group)
        if (r->vendor) best = std::min(best, r->vendorRank);
    std::vector<std::string> vendors;
    for (const auto* r : group)
        if (r->vendor && r->vendorRank == best) vendors.push_back(*r->vendor);
    if (auto vendor = ProductGrouper::mostFrequent(vendors)) return *vendor;
    return tr("Unknown");
}

} // namespace

std::optional<std::string> ProductGrouper::mostFrequent(const std::vector<std::string>& texts) {
    std::map<std::string, size_t> counts; // exact comparison
    for (const auto& text : texts) ++counts[text];
    const std::pair<const std::string, size_t>* best = nullptr;
    for (const auto& entry : counts) {
        if (!best || entry.second > best->second ||
            (entry.second == best->second && totalLess(entry.first, best->first)))
            best = &entry;
    }
    if (!best) return std::nullopt;
    return best->first;
}

std::string ProductGrouper::displayName(const std::vector<const ResolvedInstance*>& group) {
    // An empty declared name says nothing; it would otherwise win every tie and leave the product unnamed.
    std::vector<std::string> declared;
    for (const auto* r : group)
        if (r->declaredName && !r->declaredName->empty()) declared.push_back(*r->declaredName);
    if (auto name = mostFrequent(declared)) return *name;
    std::vector<std::string> baseNames;
    for (const auto* r : group) baseNames.push_back(r->baseName);
    return mostFrequent(baseNames).value_or(std::string());
}

std::vector<PluginProduct> ProductGrouper::group(const std::vector<PluginInstance>& instances) {
    std::vector<PluginInstance> copy = instances;
    return group(std::move(copy));
}

std::vector<PluginProduct> ProductGrouper::group(std::vector<PluginInstance>&& instances) {
    const VendorDirectory directory(instances);
    std::vector<ResolvedInstance> resolved;
    resolved.reserve(instances.size());
    for (const auto& instance : instances) resolved.push_back(directory.resolve(instance));

    // Instance numbers by name key, ascending. Resolution never yields the empty key, and it is skipped here
    // too: files whose names hold no letter or number are never united through their name.
    std::map<std::string, std::vector<size_t>> byNameKey;
    for (size_t i = 0; i < resolved.size(); ++i)
        for (const auto& key : resolved[i].nameKeys)
            if (!key.empty()) byNameKey[key].push_back(i);

    UnionFind forest(instances.size());
    for (const auto& [key, members] : byNameKey) {
        for (size_t a = 0; a < members.size(); ++a)
            for (size_t b = a + 1; b < members.size(); ++b)
                if (shareIdentity(resolved[members[a]].identities, resolved[members[b]].identities))
                    forest.unite(members[a], members[b]);
    }

    std::map<size_t, std::vector<size_t>> groups;
    for (size_t i = 0; i < instances.size(); ++i) groups[forest.find(i)].push_back(i);

    std::vector<PluginProduct> products;
    products.reserve(groups.size());
    for (const auto& [root, members] : groups) {
        std::vector<const ResolvedInstance*> group;
        for (size_t i : members) group.push_back(&resolved[i]);

        PluginProduct product;
        product.vendor = productVendor(group);
        product.name = displayName(group);
        product.instances.reserve(members.size());
        for (size_t i : members) product.instances.push_back(std::move(instances[i])); // each in one group only
        std::stable_sort(product.instances.begin(), product.instances.end(),
                         [](const PluginInstance& a, const PluginInstance& b) {
                             const std::string la = label(a.format);
                             const std::string lb = label(b.format);
                             if (la != lb) return totalLess(la, lb);
                             return totalLess(a.path, b.path);
                         });
        product.id = NameKey::make(product.vendor) + "/" + NameKey::make(product.name) + "/" +
                     (product.instances.empty() ? std::string() : product.instances.front().path);
        products.push_back(std::move(product));
    }

    // Finder order by name; equal names fall back to plain order of name and identifier, so the list is the
    // same whatever order the instances came in.
    std::sort(products.begin(), products.end(), [](const PluginProduct& a, const PluginProduct& b) {
        if (const int c = Unicode::localizedStandardCompare(a.name, b.name); c != 0) return c < 0;
        if (a.name != b.name) return totalLess(a.name, b.name);
        return totalLess(a.id, b.id);
    });
    return products;
}

} // namespace morvanel
