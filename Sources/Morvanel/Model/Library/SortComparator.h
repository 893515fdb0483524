#pragma once

#include <vector>

namespace morvanel {

/// One comparator of the table's sort order: a column's sort value and a direction.
struct SortComparator {
    /// The sort values of the seven table columns, in column order.
    enum class Column { name, vendor, formatCount, versionText, arch, size, modified };

    Column column = Column::name;
    bool ascending = true;

    bool operator==(const SortComparator&) const = default;
};

/// The first comparator decides; later ones break ties.
using SortOrder = std::vector<SortComparator>;

/// The order after a click on `column`'s header: that column's comparator leads the list, ascending when it did
/// not lead before, reversed when it did; the other comparators follow in their order.
SortOrder sortOrderAfterClick(const SortOrder& order, SortComparator::Column column);

} // namespace morvanel
