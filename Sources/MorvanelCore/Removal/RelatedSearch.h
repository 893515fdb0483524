#pragma once

// The working state of one related-files search, and the operations its collectors share. Private to the search:
// `RelatedFinder` is the way in. Every candidate becomes an item through `add`, which drops what the path guard
// refuses and what belongs to a target plug-in or to another product, and merges a path proposed twice.

#include "MorvanelCore/Catalogue/ReceiptIndex.h"
#include "MorvanelCore/Model/PluginProduct.h"
#include "MorvanelCore/Platform/PathContext.h"
#include "MorvanelCore/Removal/PathGuard.h"
#include "MorvanelCore/Removal/RelatedItem.h"
#include "MorvanelCore/Support/Unicode.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace morvanel {

class RelatedSearch {
public:
    using TextSet = std::set<std::string, PlainStringLess>;

    /// One name key of one library product.
    struct KnownName {
        std::string key;
        std::string productName;
        bool isTarget = false;
        std::set<std::string> vendorKeys;
    };

    /// Extensions of folders that are taken whole and never looked into (lower case).
    static const std::set<std::string, std::less<>>& bundleExtensions();

    RelatedSearch(PathContext context, const ReceiptIndex& receipts, const std::vector<PluginProduct>& library,
                  std::vector<PluginProduct> targets);

    // Fields in the order the search fills them.
    PathContext context;
    const ReceiptIndex& receipts;
    std::vector<PluginProduct> targets;
    PathGuard guardian;
    std::unordered_set<std::string> targetKeys;                       ///< path keys of the target plug-ins
    std::unordered_map<std::string, std::string> otherBundles;        ///< path key of another product's file → name
    std::unordered_set<std::string> otherBundleAncestors;             ///< keys of folders holding such a file
    std::unordered_map<std::string, TextSet> otherProductsByBundleID; ///< identifier or its stem → product names
    std::vector<KnownName> knownNames;                                ///< every product's name keys, longest first
    std::set<std::string> remainingVendorKeys;                        ///< vendor keys of the products that stay
    std::set<std::string> targetVendorKeys;
    std::set<std::string> targetNameKeys;
    std::unordered_map<std::string, RelatedItem> items; ///< by path key; written only through `add`
    int64_t keptSharedFiles = 0;
    TextSet keptSharedWith;
    TextSet unreadableLocations;
    /// Installer roots left out because others share them (physical path key → who shares them): an item that
    /// encloses one takes those sharers over, since removing it would take the shared files along.
    std::map<std::string, TextSet> keptSharedRoots;

    /// The instances of all targets, target by target.
    std::vector<PluginInstance> targetInstances() const;

    /// Proposes one candidate (see the class comment).
    void add(const std::string& path, Confidence confidence, const std::string& reason,
             std::optional<RelatedKind> kind = std::nullopt, const std::vector<std::string>& sharedWith = {},
             bool mayHoldUserData = false);
    /// The kind of a path by where it lies.
    RelatedKind classify(const std::string& path) const;
    /// Whether the key or one of its ancestor folders is in `keys` ("/" itself is never looked up).
    static bool isInside(const std::string& key, const std::unordered_set<std::string>& keys);
    /// The key or its nearest ancestor that is in `roots`.
    static std::optional<std::string> nearestRoot(const std::string& key, const std::unordered_set<std::string>& roots);
    /// Whether a folder's name key names a target's vendor (exactly, or by a prefix of at least five characters).
    bool isVendorFolder(const std::string& nameKey) const;
    /// The keys of the outermost items among `owned` (path key → path) that can be removed whole.
    std::unordered_set<std::string> collapse(const std::unordered_map<std::string, std::string>& owned) const;
    /// The final assembly: absorption into enclosing items, sizes, administrator needs, order.
    RelatedResult results();

    // The collectors, in the order the finder runs them.
    void collectInstallerFiles();
    void collectBundleIDFiles();
    void collectNamedFolders();
    void collectInsideVendorFolder(const std::string& folder, bool userData, int depth);
    void collectNamedPreferences();
    void collectApplications();
    void collectVendorLeftovers();
    void collectSymlinks();

    /// Whether a bundle identifier may stand as one path component: not empty, no "/" or NUL, not "." or "..".
    static bool isSafeIdentifier(std::string_view identifier);
    /// The key a directory entry is matched by: the name key of its name without its extension.
    static std::string entryKey(std::string_view name);

private:
    bool fullyOwned(const std::string& path, const std::string& key,
                    const std::unordered_map<std::string, std::string>& owned,
                    std::unordered_map<std::string, bool>& memo) const;
    /// The first known name whose key equals `key`, in `knownNames` order.
    const KnownName* firstKnown(const std::string& key) const;
    bool sharesTargetVendor(const KnownName& name) const;

    std::unordered_map<std::string, size_t> firstKnownByKey_;
};

} // namespace morvanel
