#pragma once

#include <string>

namespace morvanel {

/// Whether a code signature verifies: the removal engine's third backend, used to check a copy of a plug-in
/// before it replaces the original. Tests put a fake in its place.
class SignatureChecker {
public:
    virtual ~SignatureChecker() = default;

    /// Whether the code signature of the bundle or file at `path` is valid; false when the path does not exist
    /// or cannot be checked.
    virtual bool isValid(const std::string& path) const = 0;
};

} // namespace morvanel
