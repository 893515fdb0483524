/*
 * Builds a new order on each header click: with name leading, a click on size gives size
 * ascending, then name; a second click gives size descending, then name.
 */
#include "Morvanel/Model/Library/SortComparator.h"

#include <algorithm>

namespace morvanel {

SortOrder sortOrderAfterClick(const SortOrder& order, SortComparator::Column column) {
    SortComparator lead{column, true};
    if (!order.empty() && order.front().column == column) lead.ascending = !order.front().ascending;
    SortOrder out{lead};
    for (const SortComparator& comparator : order)
        if (comparator.column != column) out.push_back(comparator);
    return out;
}

} // namespace morvanel
