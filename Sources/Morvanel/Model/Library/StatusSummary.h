#pragma once

#include "Morvanel/Model/Library/PluginRow.h"

#include <QString>

#include <cstddef>
#include <vector>

namespace morvanel {

/// The status line under the plug-in table: "12 plugins · 30 files · 1.2 GB · of 350 total · 2 selected".
/// The total part appears when the rows shown are fewer or more than the products; the selection part when
/// something is selected.
QString statusSummary(const std::vector<PluginRow>& rows, std::size_t productCount, std::size_t selectedCount);

} // namespace morvanel
