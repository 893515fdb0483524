#pragma once

#include <functional>
#include <vector>

namespace morvanel {

/// How many format badges fit a width: the first of n, n − 1, …, 1 badges whose row (items `spacing` apart: the
/// badges, then "+k" for the k left out) fits `available`; 1 when none does, 0 for no badges. `badgeWidths` are the
/// badges' own widths in list order, `remainderWidth(k)` the width of "+k". The table and the inspector share it.
int fittingBadgeCount(const std::vector<double>& badgeWidths, double available,
                      const std::function<double(int left)>& remainderWidth, double spacing = 3);

} // namespace morvanel
