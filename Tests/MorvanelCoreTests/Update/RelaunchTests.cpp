#include "MorvanelCore/Update/Relaunch.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace morvanel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Relaunch, ScriptKeepsTheThreeLinesOfTheMac) {
    EXPECT_EQ(std::string(Relaunch::macScript()),
              "while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done\n"
              "/System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/Support/"
              "lsregister -f \"$2\"\n"
              "exec /usr/bin/open -n \"$2\"");
    const std::string here = Relaunch::script();
    EXPECT_EQ(std::count(here.begin(), here.end(), '\n'), 2);
    EXPECT_EQ(here.back(), '"');
}

namespace {

// Starts a stand-in for the old application in a child: it starts the relaunch script for itself and the bundle,
// then waits to be killed.
pid_t startOldProcess(const fs::path& bundle) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (Relaunch::start(::getpid(), bundle.string())) ::_exit(3);
        for (;;) ::pause();
    }
    return child;
}

bool waitForFile(const fs::path& path, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (fs::exists(path) && !test::readFile(path).empty()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return fs::exists(path);
}

} // namespace

TEST(Relaunch, StartsTheBundleOnceTheOldProcessIsGoneEvenAsAZombie) {
    test::TempDir dir;
    const fs::path bundle = dir / "My Apps/Morvanel.app"; // a blank in the path stays one argument
    const fs::path marker = dir / "started";
    test::writeFile(bundle / "Contents/MacOS/Morvanel", "#!/bin/sh\necho \"$0\" > '" + marker.string() + "'\n");
    fs::permissions(bundle / "Contents/MacOS/Morvanel", fs::perms(0755));

    const pid_t old = startOldProcess(bundle);
    ASSERT_GT(old, 0);
    EXPECT_FALSE(waitForFile(marker, 800ms)) << "started while the old process lives";
    // Killed and not reaped: its id stays taken by a zombie, which `kill -0` still finds.
    ::kill(old, SIGKILL);
    EXPECT_TRUE(waitForFile(marker, 10s));
    EXPECT_EQ(test::readFile(marker), (bundle / "Contents/MacOS/Morvanel").string() + "\n");
    int status = 0;
    ::waitpid(old, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the stand-in could not start the script";
}
