#pragma once

#include "MorvanelCore/Catalogue/ReceiptIndex.h"
#include "MorvanelCore/Model/PluginProduct.h"
#include "MorvanelCore/Platform/PathContext.h"
#include "MorvanelCore/Removal/RelatedItem.h"

#include <vector>

namespace morvanel {

/// Finds what the products being uninstalled left around the system: other installed files, installer records,
/// support folders, presets, applications, preferences, caches, logs, services, helpers, user content and links,
/// each with a confidence and its reasons. Reads only; synchronous; the caller picks the thread.
struct RelatedFinder {
    PathContext context;
    ReceiptIndex receipts;
    std::vector<PluginProduct> library; ///< the whole scanned library, targets included

    RelatedFinder(PathContext context, ReceiptIndex receipts, std::vector<PluginProduct> library)
        : context(std::move(context)), receipts(std::move(receipts)), library(std::move(library)) {}

    /// The related files of `targets`. Never fails.
    RelatedResult find(const std::vector<PluginProduct>& targets) const;
};

} // namespace morvanel
