/*
 * Checks how running music programs are found, from a fixed list of applications up to the
 * programs of the real system. The matching itself is tested on plain data; the store is then
 * tested with a replaced provider, and at last with its live one against a process that the test
 * starts and ends.
 */
#include "Morvanel/Model/App/HostApps.h"
#include "Morvanel/Model/Library/LibraryStore.h"
#include "MorvanelCore/Platform/ChildProcess.h"

#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace morvanel {
namespace {

namespace fs = std::filesystem;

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
    // Order and repeats follow the input, so REAPER appears twice. Letter case in the identifier
    // is ignored, and "com.renoise" is left out because it lacks the prefix's closing dot.
    EXPECT_EQ(HostApps::running(apps), (std::vector<std::string>{"Logic Pro", "com.bitwig.BitwigStudio",
                                                                 "Pro Tools Helper", "REAPER", "REAPER", "Renoise"}));
    EXPECT_TRUE(HostApps::running(std::vector<App>{{"org.ardour.Ardour", "Ardour"}}).empty());
    EXPECT_EQ(HostApps::prefixes.size(), 15u);
}

TEST(HostAppsTest, TheStoreAsksItsProviderAndTheLiveOneSeesAStartedDaw) {
    LibraryDependencies fake = LibraryDependencies::live();
    int asked = 0;
    // The counter is captured by reference, as the store works with a copy of this function.
    fake.runningHosts = [&asked] {
        ++asked;
        return std::vector<std::string>{"REAPER"};
    };
    LibraryStore store(fake);
    EXPECT_EQ(store.runningHosts(), std::vector<std::string>{"REAPER"});
    EXPECT_EQ(store.runningHosts(), std::vector<std::string>{"REAPER"});
    EXPECT_EQ(asked, 2); // asked anew on every call
    // A store without a provider answers with an empty list instead of calling an empty function,
    // which would throw.
    fake.runningHosts = nullptr;
    EXPECT_TRUE(LibraryStore(fake).runningHosts().empty());

    // The live provider reads the user's programs: one more DAW while a "reaper" runs, and one fewer after.
    const LibraryStore live;
    const auto reapers = [&live] {
        const std::vector<std::string> names = live.runningHosts();
        return std::count_if(names.begin(), names.end(),
                             [](const std::string& n) { return n == "reaper" || n == "REAPER"; });
    };
    // The machine may already run the real program, so the test compares with this count instead
    // of expecting exactly one.
    const auto before = reapers();
    test::TempDir dir;
    const fs::path reaper = dir / "bin/reaper";
    fs::create_directories(reaper.parent_path());
    // A copy of sleep under this name is enough, since the live provider goes by the name of the
    // program.
    fs::copy_file("/bin/sleep", reaper);
    ChildProcess::Options options;
    options.executable = reaper.string();
    // Seconds to sleep: long enough for the check, and a limit on how long a leftover process
    // could stay.
    options.arguments = {"30"};
    std::optional<ChildProcess> child = ChildProcess::start(options);
    ASSERT_TRUE(child);
    EXPECT_EQ(reapers(), before + 1);
    // Destroying the handle has to end the process, or the count below would still include it.
    child.reset();
    EXPECT_EQ(reapers(), before);
}

} // namespace
} // namespace morvanel
