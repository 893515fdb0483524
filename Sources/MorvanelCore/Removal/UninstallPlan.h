#pragma once

#include <string>
#include <vector>

namespace morvanel {

/// What one removal is asked to move: a title for its history record and the outermost of the given paths.
struct UninstallPlan {
    /// Keeps the paths once each (equal under canonical equivalence), drops every path that lies inside another
    /// one by path key (whole components only), and sorts the rest in plain string order. Never fails.
    UninstallPlan(std::string title, const std::vector<std::string>& paths);

    std::string title;
    std::vector<std::string> paths;
};

} // namespace morvanel
