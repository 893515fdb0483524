#pragma once

#include "MorvanelCore/Model/RawEnum.h"

#include <string>

namespace morvanel {

/// Which processors an executable can run on. Ordered by sort position (operator<), not declaration.
enum class ArchClass { universal, arm, intel, legacy, unknown };

template <>
struct RawEnumCases<ArchClass> {
    static constexpr std::array<std::pair<ArchClass, std::string_view>, 5> cases{{
        {ArchClass::universal, "universal"},
        {ArchClass::arm, "arm"},
        {ArchClass::intel, "intel"},
        {ArchClass::legacy, "legacy"},
        {ArchClass::unknown, "unknown"},
    }};
};

/// The display label (plain or localised, as each case is).
std::string label(ArchClass value);

/// Sort position: arm 0, universal 1, intel 2, legacy 3, unknown 4.
int sortPosition(ArchClass value);
inline bool operator<(ArchClass a, ArchClass b) {
    return sortPosition(a) < sortPosition(b);
}
inline bool operator>(ArchClass a, ArchClass b) {
    return b < a;
}
inline bool operator<=(ArchClass a, ArchClass b) {
    return !(b < a);
}
inline bool operator>=(ArchClass a, ArchClass b) {
    return !(a < b);
}

} // namespace morvanel
