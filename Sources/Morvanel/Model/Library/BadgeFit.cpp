/*
 * Tries rows from all badges down to one and takes the first that fits.
 */
#include "Morvanel/Model/Library/BadgeFit.h"

namespace morvanel {

int fittingBadgeCount(const std::vector<double>& badgeWidths, double available,
                      const std::function<double(int left)>& remainderWidth, double spacing) {
    const int n = static_cast<int>(badgeWidths.size());
    if (n == 0) return 0;
    for (int k = n; k >= 1; --k) {
        double width = 0;
        for (int i = 0; i < k; ++i) width += badgeWidths[static_cast<size_t>(i)] + (i > 0 ? spacing : 0);
        // Three badges of 30 in 80, "+1" being 12: 96 fails, 63 + 3 + 12 = 78 fits, giving 2.
        if (k < n) width += spacing + remainderWidth(n - k);
        if (width <= available) return k;
    }
    return 1;
}

} // namespace morvanel
