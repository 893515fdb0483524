#pragma once

#include <string>
#include <string_view>

namespace morvanel {

/// The comparison form of a path: NFC, then lower case. Two paths are the same file for the system when their
/// keys are equal. A byte that is not part of valid UTF-8 keeps a character of its own in the key, so the key is
/// always valid UTF-8 and names that differ in such bytes stay apart.
struct PathKey {
    static std::string make(std::string_view path);
};

} // namespace morvanel
