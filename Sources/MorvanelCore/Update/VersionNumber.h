#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace morvanel {

/// An operating system's version as it reports it.
struct SystemVersion {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;
    bool operator==(const SystemVersion&) const = default;
};

/// Dotted version numbers ("14", "14.2.1", "2.0 beta 3"), compared part by part. Stateless.
struct VersionNumber {
    enum class Order { ascending = -1, same = 0, descending = 1 };

    /// The numeric parts: the text split at ".", empty pieces dropped; of each piece only the characters with a
    /// Unicode numeric type are kept and read as a decimal number. A piece with nothing left, or whose rest is not
    /// plain ASCII digits within the signed 64-bit range, gives 0.
    static std::vector<int64_t> components(std::string_view text);
    /// `a` against `b`, a missing part counting as 0.
    static Order compare(std::string_view a, std::string_view b);
    /// Whether `system` is at least `minimum`.
    static bool systemSatisfies(std::string_view minimum, SystemVersion system);
    /// The first three parts of a version text as a system version, missing parts 0 ("12" is 12.0.0).
    static SystemVersion systemVersion(std::string_view text);
};

} // namespace morvanel
