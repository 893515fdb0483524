#include "Morvanel/Model/App/HostApps.h"

#include <gtest/gtest.h>

namespace morvanel {
namespace {

TEST(HostAppsTest, FindsTheRunningDawsByTheirIdentifiers) {
    using App = RunningApplication;
    const std::vector<App> apps = {
        {"com.apple.finder", "Finder"},
        {"COM.APPLE.LOGIC10", "Logic Pro"},               // capitals, a dotless prefix continued
        {std::nullopt, "No identifier"},                  // ignored
        {"com.bitwigstudio.x", "Not Bitwig"},             // the prefix's dot is part of it
        {"com.bitwig.BitwigStudio", std::nullopt},        // no name: the identifier
        {"com.avid.protools.helper", "Pro Tools Helper"}, // a helper under its own name
        {"com.cockos.reaper", "REAPER"},
        {"com.cockos.reaper", "REAPER"}, // two copies, twice
        {"com.renoise.Renoise", "Renoise"},
        {"com.renoise", "Renoise without dot"},
    };
    EXPECT_EQ(HostApps::running(apps), (std::vector<std::string>{"Logic Pro", "com.bitwig.BitwigStudio",
                                                                 "Pro Tools Helper", "REAPER", "REAPER", "Renoise"}));
    EXPECT_TRUE(HostApps::running(std::vector<App>{{"org.ardour.Ardour", "Ardour"}}).empty());
    EXPECT_EQ(HostApps::prefixes.size(), 15u);
}

} // namespace
} // namespace morvanel
