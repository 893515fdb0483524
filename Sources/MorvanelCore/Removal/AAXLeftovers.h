#pragma once

#include "MorvanelCore/Model/PluginProduct.h"
#include "MorvanelCore/Platform/PathContext.h"
#include "MorvanelCore/Removal/AAXLeftover.h"

#include <string>
#include <vector>

namespace morvanel {

/// Finds what collects in the AAX plug-in folders besides the plug-ins: links, support components and folders that
/// hold nothing, each sized and, for components and links, with the installed AAX plug-ins that may still load
/// it. Only reads; synchronous, never fails, keeps no state.
struct AAXLeftovers {
    /// Every leftover of every AAX folder of `context`, sorted by name in the order shown to the user (case ignored,
    /// digits by value); equal names keep the folder table's order.
    static std::vector<AAXLeftover> find(const std::vector<PluginProduct>& products, const PathContext& context);

    // The steps of `find`.

    /// Appends the leftovers of `folder` and, without a depth limit, of its sub-folders that are not empty.
    /// Plug-ins (by extension) and hidden names are passed over; links are never followed.
    static void collect(const std::string& folder, const PathContext::FormatLocation& location,
                        const std::vector<PluginInstance>& plugins, std::vector<AAXLeftover>& into);
    /// Whether a folder holds nothing but ".DS_Store" files and folders empty by the same rule. A folder whose
    /// listing is refused is not empty.
    static bool isEmpty(const std::string& folder);
    /// The plug-ins that may need an inspected item: those of its signing team or bundle-identifier domain, or all
    /// of them when the item has neither.
    static std::vector<PluginInstance> users(const PluginInstance& item, const std::vector<PluginInstance>& plugins);
};

} // namespace morvanel
