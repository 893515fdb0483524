#pragma once

#include "MorvanelCore/Model/RawEnum.h"

#include <string>

namespace morvanel {

/// One processor architecture of an executable, or of the machine.
enum class CPUArch { arm64, x86_64, i386, powerPC, other };

template <>
struct RawEnumCases<CPUArch> {
    static constexpr std::array<std::pair<CPUArch, std::string_view>, 5> cases{{
        {CPUArch::arm64, "arm64"},
        {CPUArch::x86_64, "x86_64"},
        {CPUArch::i386, "i386"},
        {CPUArch::powerPC, "powerPC"},
        {CPUArch::other, "other"},
    }};
};

/// The display label (plain or localised, as each case is).
std::string label(CPUArch value);

} // namespace morvanel
