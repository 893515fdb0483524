/*
 * Turns a right-click into menu contents: idsForClick settles which identifiers the click means,
 * and forIds looks them up in the library and derives the path and the title from the products
 * found.
 */
#include "Morvanel/Model/Library/TableMenu.h"

#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Model/Text/Texts.h"

namespace morvanel {

TableMenu TableMenu::forIds(const LibraryStore& store, const std::set<std::string>& ids) {
    TableMenu menu;
    if (!ids.empty()) {
        // Walking the products rather than the identifiers gives library order, and an identifier
        // the library does not have yields no target.
        for (const PluginProduct& product : store.products())
            if (ids.count(product.id)) menu.targets.push_back(product);
    }
    if (!menu.targets.empty() && !menu.targets.front().instances.empty())
        menu.path = menu.targets.front().instances.front().path;
    // The title counts targets found, not identifiers asked for.
    menu.uninstallTitle = menu.targets.size() < 2
                              ? localized("Uninstall…")
                              : localized("Uninstall %lld Plugins…", {static_cast<long long>(menu.targets.size())});
    return menu;
}

std::set<std::string> TableMenu::idsForClick(const std::set<std::string>& selection,
                                             const std::optional<std::string>& clickedRow) {
    if (!clickedRow) return {};
    if (selection.count(*clickedRow)) return selection;
    return {*clickedRow};
}

} // namespace morvanel
