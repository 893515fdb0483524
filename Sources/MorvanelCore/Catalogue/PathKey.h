#pragma once

#include <string>
#include <string_view>

namespace morvanel {

/// The comparison form of a path: NFC, then lower case. Two paths are the same file for the system when their
/// keys are equal.
struct PathKey {
    static std::string make(std::string_view path);
};

} // namespace morvanel
