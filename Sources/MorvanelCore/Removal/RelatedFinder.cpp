#include "MorvanelCore/Removal/RelatedFinder.h"

#include "MorvanelCore/Removal/RelatedSearch.h"

namespace morvanel {

RelatedResult RelatedFinder::find(const std::vector<PluginProduct>& targets) const {
    RelatedSearch search(context, receipts, library, targets);
    // The order matters: the first proposal of a path fixes its path and kind, later ones merge into it.
    search.collectInstallerFiles();
    search.collectBundleIDFiles();
    search.collectNamedFolders();
    search.collectApplications();
    search.collectVendorLeftovers();
    search.collectSymlinks();
    return search.results();
}

} // namespace morvanel
