#pragma once

#include "MorvanelCore/Model/RawEnum.h"

#include <string>

namespace morvanel {

/// The plug-in format of a file. Its identifier in lists of formats is the raw value.
enum class PluginFormat { vst3, vst2, audioUnit, clap, aax, lv2, rtas, mas, wpapi, hal };

template <>
struct RawEnumCases<PluginFormat> {
    static constexpr std::array<std::pair<PluginFormat, std::string_view>, 10> cases{{
        {PluginFormat::vst3, "vst3"},
        {PluginFormat::vst2, "vst2"},
        {PluginFormat::audioUnit, "audioUnit"},
        {PluginFormat::clap, "clap"},
        {PluginFormat::aax, "aax"},
        {PluginFormat::lv2, "lv2"},
        {PluginFormat::rtas, "rtas"},
        {PluginFormat::mas, "mas"},
        {PluginFormat::wpapi, "wpapi"},
        {PluginFormat::hal, "hal"},
    }};
};

/// The display label (plain or localised, as each case is).
std::string label(PluginFormat value);

} // namespace morvanel
