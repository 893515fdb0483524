#pragma once

#include "MorvanelCore/Model/RawEnum.h"

#include <string>

namespace morvanel {

/// What a plug-in does.
enum class PluginKind { instrument, effect, unknown };

template <>
struct RawEnumCases<PluginKind> {
    static constexpr std::array<std::pair<PluginKind, std::string_view>, 3> cases{{
        {PluginKind::instrument, "instrument"},
        {PluginKind::effect, "effect"},
        {PluginKind::unknown, "unknown"},
    }};
};

/// The display label (plain or localised, as each case is).
std::string label(PluginKind value);

} // namespace morvanel
