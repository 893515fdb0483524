#pragma once

#include "MorvanelCore/Model/RawEnum.h"

#include <string>

namespace morvanel {

/// A problem found while inspecting a file.
enum class PluginIssue { missingExecutable, unreadableMetadata, placeholderVersion, missingVersion, brokenSymlink };

template <>
struct RawEnumCases<PluginIssue> {
    static constexpr std::array<std::pair<PluginIssue, std::string_view>, 5> cases{{
        {PluginIssue::missingExecutable, "missingExecutable"},
        {PluginIssue::unreadableMetadata, "unreadableMetadata"},
        {PluginIssue::placeholderVersion, "placeholderVersion"},
        {PluginIssue::missingVersion, "missingVersion"},
        {PluginIssue::brokenSymlink, "brokenSymlink"},
    }};
};

/// The display label (plain or localised, as each case is).
std::string label(PluginIssue value);

/// Whether the plug-in cannot load at all.
bool isBlocking(PluginIssue value);

} // namespace morvanel
