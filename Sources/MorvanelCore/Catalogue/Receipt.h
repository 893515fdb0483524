#pragma once

#include "MorvanelCore/Support/Date.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvanel {

/// The installer's record of one package: what it is and which files and folders it put on the disk.
struct Receipt {
    std::string id;                     ///< "PackageIdentifier"
    std::optional<std::string> version; ///< "PackageVersion" as stored, when a string
    std::optional<Date> installDate;    ///< "InstallDate", when a date
    std::vector<std::string> paths;     ///< absolute, under the system root, in bill-of-materials order

    bool operator==(const Receipt&) const = default;
};

} // namespace morvanel

template <>
struct std::hash<morvanel::Receipt> {
    std::size_t operator()(const morvanel::Receipt& receipt) const noexcept;
};
