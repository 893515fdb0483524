#pragma once

#include "MorvanelCore/Model/RawEnum.h"

#include <string>

namespace morvanel {

/// The code signature of a plug-in.
enum class SignatureKind { developerID, adHoc, unsigned_, unknown };

template <>
struct RawEnumCases<SignatureKind> {
    static constexpr std::array<std::pair<SignatureKind, std::string_view>, 4> cases{{
        {SignatureKind::developerID, "developerID"},
        {SignatureKind::adHoc, "adHoc"},
        {SignatureKind::unsigned_, "unsigned"},
        {SignatureKind::unknown, "unknown"},
    }};
};

/// The display label (plain or localised, as each case is).
std::string label(SignatureKind value);

} // namespace morvanel
