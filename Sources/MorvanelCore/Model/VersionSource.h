#pragma once

#include "MorvanelCore/Model/RawEnum.h"

#include <string>

namespace morvanel {

/// Where an instance's version was read.
enum class VersionSource { bundle, receipt };

template <>
struct RawEnumCases<VersionSource> {
    static constexpr std::array<std::pair<VersionSource, std::string_view>, 2> cases{{
        {VersionSource::bundle, "bundle"},
        {VersionSource::receipt, "receipt"},
    }};
};

} // namespace morvanel
