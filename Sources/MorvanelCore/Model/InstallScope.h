#pragma once

#include "MorvanelCore/Model/RawEnum.h"

#include <string>

namespace morvanel {

/// Whose plug-in folder a file lies in.
enum class InstallScope { system, user };

template <>
struct RawEnumCases<InstallScope> {
    static constexpr std::array<std::pair<InstallScope, std::string_view>, 2> cases{{
        {InstallScope::system, "system"},
        {InstallScope::user, "user"},
    }};
};

/// The display label (plain or localised, as each case is).
std::string label(InstallScope value);

} // namespace morvanel
