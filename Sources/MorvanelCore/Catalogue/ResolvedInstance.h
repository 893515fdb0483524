#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>

namespace morvanel {

/// One plug-in file as vendor resolution sees it: who made it, how sure that is, and the keys under which it
/// is matched with the other files of its product.
struct ResolvedInstance {
    /// The rank of an instance without any vendor evidence: worse than every real rank.
    static constexpr int64_t noVendorRank = std::numeric_limits<int64_t>::max();

    std::optional<std::string> vendor; ///< in its canonical spelling; absent without evidence
    int64_t vendorRank = noVendorRank; ///< 0 (best) to 7
    std::set<std::string> identities;  ///< fold keys of the vendor texts, and the team identifier as stored
    /// Fold keys of the file name and the declared name, without format tags and a leading vendor key. Empty
    /// only for a file whose names hold no letter or number: such a file is matched with nothing.
    std::set<std::string> nameKeys;
    std::string baseName; ///< the file name without trailing format tags
    std::optional<std::string> declaredName;

    bool operator==(const ResolvedInstance&) const = default;
};

} // namespace morvanel
