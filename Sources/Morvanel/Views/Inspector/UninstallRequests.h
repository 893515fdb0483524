#pragma once

#include "MorvanelCore/Model/PluginProduct.h"

#include <functional>
#include <vector>

namespace morvanel {

/// The two uninstall requests of the inspector, handed back to the window that owns it.
struct UninstallRequests {
    std::function<void(std::vector<PluginProduct>)> products;                ///< complete uninstall of products
    std::function<void(const PluginProduct&, const PluginInstance&)> format; ///< only that file of the product
};

} // namespace morvanel
