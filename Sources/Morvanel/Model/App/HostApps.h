#pragma once

#include "MorvanelCore/Platform/RunningApplications.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace morvanel {

/// Which digital audio workstations run now, found by the identifiers of the running applications.
struct HostApps {
    /// Identifier prefixes of the DAWs, matched without regard to case; the ones ending in a dot cover every
    /// identifier of their maker.
    static constexpr std::array<std::string_view, 15> prefixes{
        "com.apple.logic",      "com.apple.mobilelogic",     "com.apple.garageband",
        "com.apple.mainstage",  "com.ableton.live",          "com.steinberg.cubase",
        "com.steinberg.nuendo", "com.avid.ProTools",         "com.bitwig.",
        "com.cockos.reaper",    "com.image-line.flstudio",   "com.presonus.studioone",
        "com.fender.studio",    "com.motu.DigitalPerformer", "com.renoise.",
    };

    /// The names of the running DAWs, in the order the system lists its programs; twice for two copies. Main
    /// thread.
    static std::vector<std::string> running();
    /// The same over a given list of running applications.
    static std::vector<std::string> running(const std::vector<RunningApplication>& applications);
};

} // namespace morvanel
