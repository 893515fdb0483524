#pragma once

#include "MorvanelCore/Catalogue/ReceiptIndex.h"
#include "MorvanelCore/Model/PluginProduct.h"

#include <vector>

namespace morvanel {

/// What one scan found: the grouped products, the installer receipts read on the way, and how long it took.
struct ScanResult {
    std::vector<PluginProduct> products; ///< sorted by name, as the grouping returns them
    ReceiptIndex receipts;               ///< the receipts read during this scan
    double duration = 0;                 ///< wall-clock seconds from the start of the scan to the end of grouping
};

} // namespace morvanel
