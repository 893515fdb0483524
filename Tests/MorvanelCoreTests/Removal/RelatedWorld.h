#pragma once

// A fake system root and home with what two vendors' products leave around: plug-ins, receipts with bills of
// materials, support folders, presets, preferences (ByHost too), caches, logs, applications, a launch daemon, a
// helper, links in the plug-in folders, a place the user may not read, and a folder reached only through a hostile
// bundle identifier. The related-files tests search it.

#include "MorvanelCore/Catalogue/ReceiptIndex.h"
#include "MorvanelCore/Model/PluginProduct.h"
#include "MorvanelCore/Platform/PathContext.h"
#include "TestSupport/TestSupport.h"

#include <string>
#include <vector>

namespace morvanel::test {

/// Writes the receipt of package `id` under `root` (property list and bill of materials listing `paths`, relative
/// to the root).
void writeReceipt(const std::string& root, const std::string& id, const std::vector<std::string>& paths);

/// Creates an empty file (and its folders) at `path`.
void touch(const std::filesystem::path& path);

class RelatedWorld {
    TempDir tmp_; // first: the paths below are made inside it

public:
    RelatedWorld();

    std::string R; ///< the system root
    std::string H; ///< the home
    PathContext context;
    ReceiptIndex receipts;
    PluginProduct nebula; ///< Acme Audio's product, the one being removed
    PluginProduct pulsar; ///< Bright Tools' product, which stays

    std::vector<PluginProduct> library() const { return {nebula, pulsar}; }
    /// Makes the tree reachable by the unprivileged user that `Unprivileged::run` checks as, owned by it, with
    /// "Music" closed to it.
    void handOverToCheckUser() const;
};

} // namespace morvanel::test
