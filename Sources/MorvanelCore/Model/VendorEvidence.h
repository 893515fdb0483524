#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace morvanel {

/// The vendor names found for one file, each absent unless found.
struct VendorEvidence {
    std::optional<std::string> declared;    ///< the vendor the plug-in's own metadata declares
    std::optional<std::string> folder;      ///< the folder the plug-in sits in below its plug-in folder
    std::optional<std::string> certificate; ///< the organisation of the code-signing certificate
    std::optional<std::string> copyright;   ///< the name taken from the copyright text of the metadata
    std::optional<std::string> domain;      ///< the company token of the bundle identifier

    bool operator==(const VendorEvidence&) const = default;
};

} // namespace morvanel

/// Hashes every field that equality compares.
template <>
struct std::hash<morvanel::VendorEvidence> {
    size_t operator()(const morvanel::VendorEvidence& evidence) const noexcept;
};
