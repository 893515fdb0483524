// The installed application on the demonstration library, on an X server of the test's own: it scans, shows its
// window with the products, and leaves a picture of it among the test artefacts.

#include "DemoLibrary.h"
#include "XServer.h"

#include "MorvanelCore/Platform/PathContext.h"
#include "MorvanelCore/Testing/Scan.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace morvanel {
namespace {

namespace fs = std::filesystem;

/// Runs a shell-free command line and gives its standard output, or "" when it failed.
std::string run(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return "";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        for (const std::string& e : environment) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "";
}

TEST(InstalledAppTest, ScansTheDemoLibraryAndShowsItsProducts) {
    XServer x;
    if (x.display().empty()) GTEST_SKIP() << "no X server";
    test::TempDir dir;
    ASSERT_GT(demo::build(dir / "demo", {MVNL_TEST_VST3_DIR, MVNL_TEST_CLAP_DIR, MVNL_TEST_VST2_DIR}).plugins, 30);
    ASSERT_EQ(run({MVNL_CMAKE, "--install", MVNL_BUILD_DIR, "--prefix", (dir / "Applications").string()}, {}) == "",
              false);
    const fs::path app = dir / "Applications/Morvanel.app";
    ASSERT_TRUE(fs::exists(app / "Contents/Info.plist"));
    ASSERT_TRUE(fs::exists(app / "Contents/Helpers/Morvanel Host.app/Contents/MacOS/probebay"));

    // What the scan of the same library gives, for the row count.
    const PathContext context((dir / "demo/root").string(), (dir / "demo/home").string());
    const size_t products = scan(context).products.size();
    ASSERT_GT(products, 20u);

    fs::create_directories(MVNL_ARTEFACTS);
    const fs::path picture = fs::path(MVNL_ARTEFACTS) / "demo-library.png";
    fs::remove(picture);
    const std::string output =
        run({(app / "Contents/MacOS/Morvanel").string(), "--screenshot", picture.string()},
            {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb", "MVNL_SYSTEM_ROOT=" + (dir / "demo/root").string(),
             "HOME=" + (dir / "demo/home").string(), "XDG_RUNTIME_DIR=" + dir.path().string()});
    EXPECT_EQ(output, "rows " + std::to_string(products) + "\n");
    EXPECT_TRUE(fs::exists(picture));
}

} // namespace
} // namespace morvanel
