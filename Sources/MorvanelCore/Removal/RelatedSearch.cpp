/*
 * Indexes a plug-in library around the products to be removed, then filters, merges and orders
 * candidate paths for the related-files list. The constructor must see the whole library first,
 * because it records which paths, names and vendors belong to the targets and which to the
 * products that stay. Candidates then pass through `add`, which checks them against those indexes
 * and stores them by path key. `collapse` reduces a set of owned paths to the outermost ones that
 * can go whole, and `results` runs last, folding items into enclosing items. Most checks share one
 * pattern: walk up a path key, parent by parent, and look each step up in a hash table.
 */
#include "MorvanelCore/Removal/RelatedSearch.h"

#include "MorvanelCore/Catalogue/VendorDirectory.h"
#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Removal/PackageFamily.h"
#include "MorvanelCore/Support/NameKey.h"
#include "MorvanelCore/Support/PathKey.h"
#include "MorvanelCore/Support/PathText.h"

#include <algorithm>
#include <sys/stat.h>

namespace morvanel {
namespace {

/// Characters (code points) of valid UTF-8 text.
size_t characters(std::string_view text) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "é" is C3 A9: C3 counts,
    // A9 does not, giving 1.
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

/// The key without its last component; the walk over ancestors stops below two characters.
std::string parentKey(const std::string& key) {
    return PathText::deletingLastComponent(key);
}

// Uses lstat, so a symbolic link to a folder answers false. `fullyOwned` relies on this: it never
// descends through a link, which could lead out of the tree or round in a loop.
bool isRealDirectoryNotBundle(const std::string& path, const std::set<std::string, std::less<>>& bundles) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           !bundles.count(Unicode::lowercased(PathText::extension(path)));
}

// Keeps the list sorted and free of duplicates, provided it was already sorted by
// `PlainStringLess`; a plain push_back elsewhere would break the binary search.
void insertSorted(std::vector<std::string>& list, const std::string& value) {
    const auto at = std::lower_bound(list.begin(), list.end(), value, PlainStringLess());
    if (at == list.end() || *at != value) list.insert(at, value);
}

} // namespace

const std::set<std::string, std::less<>>& RelatedSearch::bundleExtensions() {
    // Entries must be lower case, because lookups such as the one in `collapse` lowercase the
    // extension first.
    static const std::set<std::string, std::less<>> words = {"app",    "bundle", "component", "vst",
                                                             "vst3",   "clap",   "aaxplugin", "framework",
                                                             "plugin", "driver", "dpm",       "lv2"};
    return words;
}

// The guard is built from the member `context`, not from the moved-from parameter, so `context`
// must stay declared before `guardian`. `receipts` is held by reference and must outlive this
// object.
RelatedSearch::RelatedSearch(PathContext context_, const ReceiptIndex& receipts_,
                             const std::vector<PluginProduct>& library, std::vector<PluginProduct> targets_)
    : context(std::move(context_)), receipts(receipts_), targets(std::move(targets_)), guardian(context) {
    // Targets are matched to library products by id, and their path keys and names are then read
    // from the library's copy of the product.
    std::set<std::string> targetIDs;
    for (const auto& t : targets) targetIDs.insert(t.id);

    std::vector<PluginInstance> all;
    for (const auto& product : library) all.insert(all.end(), product.instances.begin(), product.instances.end());
    // Built from the instances of the whole library before any product is resolved, so that each
    // `resolve` below draws on all of them.
    const VendorDirectory vendors(all);

    for (const auto& product : library) {
        const bool isTarget = targetIDs.count(product.id) > 0;
        // A product is known by several keys: its own vendor and name, what the directory resolves
        // for each instance, and each file name without its format suffix. Sets drop the repeats.
        std::set<std::string> vendorKeys{NameKey::make(product.vendor)};
        std::set<std::string> nameKeys{NameKey::make(product.name)};
        for (const auto& instance : product.instances) {
            const ResolvedInstance resolved = vendors.resolve(instance);
            vendorKeys.insert(resolved.identities.begin(), resolved.identities.end());
            nameKeys.insert(resolved.nameKeys.begin(), resolved.nameKeys.end());
            nameKeys.insert(NameKey::make(NameKey::stripFormatSuffix(instance.fileName)));
            const std::string key = PathKey::make(instance.path);
            if (isTarget) {
                // A target's files stop here. Were they entered in the tables below, `add` would
                // treat the target as a product that stays and drop its related files.
                targetKeys.insert(key);
                continue;
            }
            otherBundles[key] = product.name;
            if (instance.bundleID) {
                otherProductsByBundleID[*instance.bundleID].insert(product.name);
                // The stem is filed beside the full identifier, so a lookup by either finds the
                // product.
                if (const auto stem = PackageFamily::stem(*instance.bundleID))
                    otherProductsByBundleID[*stem].insert(product.name);
            }
            // Stopping at the first folder already present is sound because whoever inserted it
            // also inserted the folders above it. Inserting a folder elsewhere without its
            // ancestors would break this.
            for (std::string folder = parentKey(key); folder.size() >= 2; folder = parentKey(folder))
                if (!otherBundleAncestors.insert(folder).second) break;
        }
        // A name can reduce to an empty key. If one stayed, `isVendorFolder` would accept a folder
        // whose own name reduces to nothing.
        nameKeys.erase("");
        vendorKeys.erase("");
        for (const auto& key : nameKeys) knownNames.push_back({key, product.name, isTarget, vendorKeys});
        if (isTarget) {
            targetVendorKeys.insert(vendorKeys.begin(), vendorKeys.end());
            targetNameKeys.insert(nameKeys.begin(), nameKeys.end());
        } else {
            remainingVendorKeys.insert(vendorKeys.begin(), vendorKeys.end());
        }
    }
    // Longest first puts the more specific name ahead of a shorter one it contains. The stable
    // sort keeps library order among keys of equal length.
    std::stable_sort(knownNames.begin(), knownNames.end(),
                     [](const KnownName& a, const KnownName& b) { return characters(a.key) > characters(b.key); });
    // `emplace` keeps the first index for a key, so when two products share one, the earlier in
    // the library wins. The indexes hold only while `knownNames` is neither reordered nor
    // shortened at the front.
    for (size_t i = 0; i < knownNames.size(); ++i) firstKnownByKey_.emplace(knownNames[i].key, i);
}

std::vector<PluginInstance> RelatedSearch::targetInstances() const {
    std::vector<PluginInstance> out;
    for (const auto& t : targets) out.insert(out.end(), t.instances.begin(), t.instances.end());
    return out;
}

// Returns null for an unknown key. The pointer goes into `knownNames`, so it must not be kept
// across a change to that vector.
const RelatedSearch::KnownName* RelatedSearch::firstKnown(const std::string& key) const {
    const auto found = firstKnownByKey_.find(key);
    return found == firstKnownByKey_.end() ? nullptr : &knownNames[found->second];
}

// One vendor key in common is enough; the sets need not be equal.
bool RelatedSearch::sharesTargetVendor(const KnownName& name) const {
    return std::any_of(name.vendorKeys.begin(), name.vendorKeys.end(),
                       [&](const std::string& k) { return targetVendorKeys.count(k) > 0; });
}

// A "/" would turn one component into several, and a NUL would cut the path short once it reaches
// a C call such as lstat.
bool RelatedSearch::isSafeIdentifier(std::string_view identifier) {
    return !identifier.empty() && identifier.find('/') == std::string_view::npos &&
           identifier.find('\0') == std::string_view::npos && identifier != "." && identifier != "..";
}

std::string RelatedSearch::entryKey(std::string_view name) {
    return NameKey::make(PathText::deletingExtension(name));
}

void RelatedSearch::add(const std::string& path, Confidence confidence, const std::string& reason,
                        std::optional<RelatedKind> kind, const std::vector<std::string>& sharedWith,
                        bool mayHoldUserData) {
    // Receipts keep the path they were given; other candidates are resolved to their physical
    // path, so two routes to one file end up under one key.
    const bool isReceipt = kind == RelatedKind::receipt;
    const std::string working = isReceipt ? path : FileProbe::physicalPath(path);
    // The path as given is judged too: a candidate built from outside text must not reach a place through ".."
    // that the resolved form no longer shows.
    if (guardian.refusal(path)) return;
    if (working != path && guardian.refusal(working)) return;
    const std::string key = PathKey::make(working);
    // Drops a path at or below a target's own file. A folder that merely contains a target passes
    // this check.
    if (isInside(key, targetKeys)) return;
    if (key.size() >= 2) {
        for (std::string k = key; k.size() >= 2; k = parentKey(k))
            if (otherBundles.count(k)) return;
    }
    // Together with the walk above, this protects products that stay in both directions. With
    // another product at key /a/b/c, candidates /a/b/c/d and /a/b are dropped, while /a/b/e goes
    // on.
    if (otherBundleAncestors.count(key)) return;

    // A repeated proposal only adds: the higher confidence wins, and reasons, sharers and the
    // user-data flag accumulate. Path and kind stay those of the first proposal, so the order of
    // the collectors matters when they pass different kinds.
    if (const auto found = items.find(key); found != items.end()) {
        RelatedItem& item = found->second;
        item.confidence = std::max(item.confidence, confidence);
        if (std::find(item.reasons.begin(), item.reasons.end(), reason) == item.reasons.end())
            item.reasons.push_back(reason);
        for (const auto& name : sharedWith) insertSorted(item.sharedWith, name);
        item.mayHoldUserData = item.mayHoldUserData || mayHoldUserData;
        return;
    }
    RelatedItem item;
    item.path = working;
    item.kind = kind ? *kind : classify(working);
    item.confidence = confidence;
    item.reasons = {reason};
    for (const auto& name : sharedWith) insertSorted(item.sharedWith, name);
    item.mayHoldUserData = mayHoldUserData || item.kind == RelatedKind::userContent;
    items.emplace(key, std::move(item));
}

// The first match wins, so the order of tests carries meaning: an .app inside Application Support
// is an application, and a presets folder under Music is presets, not user content. The patterns
// tested with `contains` match under both the system root and the home folder. They end in a
// slash, so they match what lies inside a folder, not the folder itself.
RelatedKind RelatedSearch::classify(const std::string& path) const {
    const auto contains = [&](std::string_view text) { return path.find(text) != std::string::npos; };
    const std::string& root = context.systemRoot;
    const std::string& home = context.home;
    if (path.starts_with(root + "/var/db/receipts")) return RelatedKind::receipt;
    if (path.ends_with(".app") || path.starts_with(root + "/Applications/") ||
        path.starts_with(home + "/Applications/"))
        return RelatedKind::application;
    if (contains("/Audio/Presets/")) return RelatedKind::presets;
    if (contains("/Library/Preferences/")) return RelatedKind::preferences;
    if (contains("/Library/Caches/") || contains("/Library/HTTPStorages/") || contains("/Library/WebKit/") ||
        contains("/Library/Saved Application State/"))
        return RelatedKind::cache;
    if (contains("/Library/Logs/")) return RelatedKind::logs;
    if (contains("/LaunchDaemons/") || contains("/LaunchAgents/")) return RelatedKind::service;
    if (contains("/PrivilegedHelperTools/")) return RelatedKind::helper;
    if (contains("/Library/Application Support/")) return RelatedKind::support;
    if (path.starts_with(home + "/Documents/") || path.starts_with(home + "/Music/")) return RelatedKind::userContent;
    return RelatedKind::installed;
}

bool RelatedSearch::isInside(const std::string& key, const std::unordered_set<std::string>& keys) {
    return nearestRoot(key, keys).has_value();
}

// Compares whole components by shortening the key, so /a/bc does not count as inside /a/b, as a
// plain prefix test would have it.
std::optional<std::string> RelatedSearch::nearestRoot(const std::string& key,
                                                      const std::unordered_set<std::string>& roots) {
    if (roots.count(key)) return key;
    for (std::string k = parentKey(key); k.size() >= 2; k = parentKey(k))
        if (roots.count(k)) return k;
    return std::nullopt;
}

bool RelatedSearch::isVendorFolder(const std::string& nameKey) const {
    if (targetVendorKeys.count(nameKey)) return true;
    // Short keys match only exactly, since a short prefix would fit unrelated names. Folder
    // "tonal" matches vendor "tonalworks"; "tona" does not, and neither does folder "toneworks"
    // for vendor "tone", whose key has four characters.
    if (characters(nameKey) < 5) return false;
    return std::any_of(targetVendorKeys.begin(), targetVendorKeys.end(), [&](const std::string& vendor) {
        return characters(vendor) >= 5 && (nameKey.starts_with(vendor) || vendor.starts_with(nameKey));
    });
}

// If /a/v holds only the owned x and y, the result is /a/v alone; with a stranger z beside them,
// it is /a/v/x and /a/v/y.
std::unordered_set<std::string>
RelatedSearch::collapse(const std::unordered_map<std::string, std::string>& owned) const {
    std::vector<std::pair<std::string, std::string>> entries(owned.begin(), owned.end());
    const auto depth = [](const std::string& key) { return std::count(key.begin(), key.end(), '/'); };
    // Shallow keys come first, so a folder is decided before its contents and the contents of a
    // chosen root can be skipped. The tie-break makes the order independent of the hash map.
    std::sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
        const auto da = depth(a.first), db = depth(b.first);
        return da != db ? da < db : a.first < b.first;
    });

    std::unordered_set<std::string> roots;
    std::unordered_map<std::string, bool> memo;
    for (const auto& [key, path] : entries) {
        if (key.size() >= 2 && isInside(key, roots)) continue;
        // A refused folder is passed over without becoming a root, so owned entries inside it are
        // still judged on their own.
        if (guardian.refusal(path)) continue;
        struct stat st {};
        // A path that lstat cannot find, a non-folder and a bundle become roots without a look
        // inside. Only an ordinary folder needs the recursive check, which therefore stands last.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            bundleExtensions().count(Unicode::lowercased(PathText::extension(path))) ||
            fullyOwned(path, key, owned, memo))
            roots.insert(key);
    }
    return roots;
}

bool RelatedSearch::fullyOwned(const std::string& path, const std::string& key,
                               const std::unordered_map<std::string, std::string>& owned,
                               std::unordered_map<std::string, bool>& memo) const {
    // When a folder fails the check, `collapse` goes on to its subfolders, which may already have
    // been judged during the recursion; the memo saves listing them again.
    if (const auto known = memo.find(key); known != memo.end()) return known->second;
    bool answer = true;
    // A folder that cannot be listed may hold anything: it is never taken whole.
    const auto names = FileProbe::listingIfReadable(path);
    if (!names) answer = false;
    for (const auto& name : names ? *names : std::vector<std::string>{}) {
        // Finder and metadata leftovers do not count as content, so they cannot keep an otherwise
        // owned folder from going whole.
        if (name == ".DS_Store" || name == "Icon\r" || name.starts_with("._")) continue;
        const std::string childPath = path + "/" + name;
        const std::string childKey = PathKey::make(childPath);
        // A target plug-in inside the folder does not block it, even when it is absent from
        // `owned`.
        if (targetKeys.count(childKey)) continue;
        if (!owned.count(childKey)) {
            answer = false;
            break;
        }
        // Being listed in `owned` is not enough for a subfolder: a single unowned file deep inside
        // it makes every folder above it fail as well.
        if (isRealDirectoryNotBundle(childPath, bundleExtensions()) && !fullyOwned(childPath, childKey, owned, memo)) {
            answer = false;
            break;
        }
    }
    memo[key] = answer;
    return answer;
}

RelatedResult RelatedSearch::results() {
    // What an enclosing item would take along: the sharers and the user-data flag of the items inside it, and the
    // sharers of installer files kept because others need them.
    std::vector<std::string> keys;
    keys.reserve(items.size());
    for (const auto& entry : items) keys.push_back(entry.first);
    // Sorting makes the outcome independent of hash order and puts an enclosing folder before what
    // lies in it.
    std::sort(keys.begin(), keys.end());
    for (const auto& key : keys) {
        const RelatedItem inner = items.at(key);
        if (inner.sharedWith.empty() && !inner.mayHoldUserData) continue;
        // Goes on to every enclosing item instead of stopping at the nearest, because it is not
        // yet known which of them will absorb this one.
        for (std::string k = parentKey(key); k.size() >= 2; k = parentKey(k)) {
            const auto outer = items.find(k);
            if (outer == items.end()) continue;
            for (const auto& name : inner.sharedWith) insertSorted(outer->second.sharedWith, name);
            outer->second.mayHoldUserData = outer->second.mayHoldUserData || inner.mayHoldUserData;
        }
    }
    for (const auto& [kept, sharers] : keptSharedRoots) {
        // Starts at the kept root itself, not its parent, since an item may stand at exactly that
        // key.
        for (std::string k = kept; k.size() >= 2; k = parentKey(k)) {
            const auto outer = items.find(k);
            if (outer == items.end()) continue;
            for (const auto& name : sharers) insertSorted(outer->second.sharedWith, name);
        }
    }

    std::unordered_set<std::string> absorbed;
    for (const auto& key : keys) {
        const Confidence own = items.at(key).confidence;
        for (std::string k = parentKey(key); k.size() >= 2; k = parentKey(k)) {
            const auto outer = items.find(k);
            if (outer == items.end()) continue;
            // An item disappears into an enclosing one that is selected by default or at least as
            // certain. Otherwise it stays listed, so a doubtful folder does not hide a surer file
            // inside it, and the walk tries the next folder out. Sharers and the user-data flag
            // were already passed outward above; the absorbed item's reasons are not carried over.
            if (outer->second.isSelectedByDefault() || outer->second.confidence >= own) {
                outer->second.confidence = std::max(outer->second.confidence, own);
                absorbed.insert(key);
                break;
            }
        }
    }

    RelatedResult out;
    for (const auto& key : keys) {
        if (absorbed.count(key)) continue;
        RelatedItem item = items.at(key);
        // Disk lookups wait until here, so absorbed items cost none.
        item.sizeBytes = FileProbe::allocatedSize(item.path);
        item.needsAdmin = FileProbe::needsAdmin(item.path);
        out.items.push_back(std::move(item));
    }
    // Kinds are listed in the order of their enum values, so reordering `RelatedKind` reorders the
    // result.
    std::sort(out.items.begin(), out.items.end(), [](const RelatedItem& a, const RelatedItem& b) {
        if (a.kind != b.kind) return static_cast<int>(a.kind) < static_cast<int>(b.kind);
        return Unicode::plainLess(a.path, b.path);
    });
    out.keptSharedFiles = keptSharedFiles;
    out.keptSharedWith.assign(keptSharedWith.begin(), keptSharedWith.end());
    out.unreadableLocations.assign(unreadableLocations.begin(), unreadableLocations.end());
    return out;
}

} // namespace morvanel
