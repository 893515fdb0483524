#pragma once

#include "MorvanelCore/Model/PluginProduct.h"

#include <QString>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvanel {

class LibraryStore;

/// What the plug-in table's context menu offers for a set of product identifiers.
struct TableMenu {
    std::vector<PluginProduct> targets; ///< the library's products with those identifiers, in library order
    /// The first file of the first target, which "Show in Finder" and "Copy Path" act on; none without a target or
    /// when it has no file.
    std::optional<std::string> path;
    QString uninstallTitle; ///< "Uninstall…", or "Uninstall %lld Plugins…" for two targets or more

    static TableMenu forIds(const LibraryStore& store, const std::set<std::string>& ids);
    /// The identifiers a right-click acts on: the selection when the clicked row is selected, that row alone
    /// otherwise, and none outside the rows.
    static std::set<std::string> idsForClick(const std::set<std::string>& selection,
                                             const std::optional<std::string>& clickedRow);
};

} // namespace morvanel
