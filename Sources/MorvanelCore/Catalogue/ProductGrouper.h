#pragma once

#include "MorvanelCore/Catalogue/ResolvedInstance.h"
#include "MorvanelCore/Model/PluginInstance.h"
#include "MorvanelCore/Model/PluginProduct.h"

#include <optional>
#include <string>
#include <vector>

namespace morvanel {

/// Turns the flat list of plug-in files into products: files that share a name key and an identity key are
/// one product, across formats and folders. Pure computation; safe from any thread.
struct ProductGrouper {
    /// The products of the instances, sorted by name (Finder order). The same instances in any order give the
    /// same list.
    static std::vector<PluginProduct> group(const std::vector<PluginInstance>& instances);
    /// The same, moving the instances into the products instead of copying them.
    static std::vector<PluginProduct> group(std::vector<PluginInstance>&& instances);

    /// The text that occurs most often (compared exactly); among equals the first in plain string order;
    /// absent for an empty list. Independent of the list's order.
    static std::optional<std::string> mostFrequent(const std::vector<std::string>& texts);
    /// The same over texts kept elsewhere: the most frequent one, or null for an empty list. Small lists are
    /// counted without allocating.
    static const std::string* mostFrequentOf(const std::vector<const std::string*>& texts);

private:
    static std::string displayName(const std::vector<const ResolvedInstance*>& group);
};

} // namespace morvanel
