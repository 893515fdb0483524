#pragma once

#include "MorvanelCore/Catalogue/ResolvedInstance.h"
#include "MorvanelCore/Model/PluginInstance.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morvanel {

/// What a library of plug-in files says about its vendors: the vendor seen with each bundle-identifier domain
/// token and each signing team, and one spelling for the variant spellings of a vendor. Built once over all
/// files, then asked for each file's vendor and keys. A plain value; safe to read from any thread.
class VendorDirectory {
public:
    using TextMap = std::map<std::string, std::string, std::less<>>;
    /// Names by key, each name pointing into the instances the directory is built from (equal names at one place).
    using NameLists = std::unordered_map<std::string_view, std::vector<const std::string*>>;

    /// Key lengths (in characters) up to this never take part in a spelling merge.
    static constexpr size_t maxUnmergedKeyLength = 5;

    VendorDirectory() = default;
    explicit VendorDirectory(const std::vector<PluginInstance>& instances);

    /// The instance's vendor, evidence rank, identity keys and name keys.
    ResolvedInstance resolve(const PluginInstance& instance) const;

    /// Domain token (as stored) to the most frequent vendor name seen with it.
    const TextMap& vendorByDomain() const { return vendorByDomain_; }
    /// Team identifier (as stored) to the most frequent vendor name signed by it.
    const TextMap& vendorByTeam() const { return vendorByTeam_; }
    /// Fold key of a vendor name to the spelling that stands for it.
    const TextMap& spellingByKey() const { return spellingByKey_; }

private:
    struct Choice {
        std::string name;
        int64_t rank = 0;
    };

    std::optional<Choice> bestVendor(const PluginInstance& instance) const;
    static bool signerMatchesDomain(const std::string& certificate, const std::optional<std::string>& domain);
    static TextMap mergeVariants(const NameLists& namesByKey);

    TextMap vendorByDomain_;
    TextMap vendorByTeam_;
    TextMap spellingByKey_;
};

} // namespace morvanel
