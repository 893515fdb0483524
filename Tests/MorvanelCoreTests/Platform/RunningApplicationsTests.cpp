#include "MorvanelCore/Platform/ChildProcess.h"
#include "MorvanelCore/Platform/RunningApplications.h"

#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace morvanel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

std::string desktopEntry(const std::string& name, const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\n" + extra + "Name=" + name +
           "\nExec=x\n[Desktop Action New]\nName=New\n";
}

TEST(RunningApplicationsTest, ReadsSandboxIdsKnownExecutablesAndDesktopNames) {
    TempDir dir;
    const fs::path proc = dir / "proc", data = dir / "data";
    // A Flatpak sandbox, with a desktop entry in the user's language.
    writeFile(proc / "40/comm", "bitwig\n");
    writeFile(proc / "40/root/.flatpak-info", "[Application]\nname=com.bitwig.BitwigStudio\nruntime=x\n");
    writeFile(data / "applications/com.bitwig.BitwigStudio.desktop",
              desktopEntry("Bitwig Studio", "Name[de]=Bitwig Studio DE\n"));
    // A native executable of the table, without a desktop entry; and one with.
    writeFile(proc / "7/comm", "renoise\n");
    writeFile(proc / "300/comm", "reaper\n");
    writeFile(data / "applications/cockos-reaper.desktop", desktopEntry("REAPER"));
    // Anything else: no identifier, its process name.
    writeFile(proc / "9/comm", "bash\n");
    // A sandbox id that could name a path is not taken.
    writeFile(proc / "12/comm", "odd\n");
    writeFile(proc / "12/root/.flatpak-info", "[Application]\nname=../../etc/x\n");
    // Not a process.
    writeFile(proc / "self-ish/comm", "reaper\n");

    RunningApplications::Places places;
    places.proc = proc.string();
    places.dataDirs = {(dir / "missing").string(), data.string()};
    places.user = ::getuid();
    places.language = "de";
    using App = RunningApplication;
    EXPECT_EQ(RunningApplications::list(places), (std::vector<App>{
                                                     {"com.renoise.Renoise", "renoise"},
                                                     {std::nullopt, "bash"},
                                                     {std::nullopt, "odd"},
                                                     {"com.bitwig.BitwigStudio", "Bitwig Studio DE"},
                                                     {"com.cockos.reaper", "REAPER"},
                                                 }));

    // Processes of other users are skipped.
    if (::getuid() == 0) {
        ASSERT_EQ(::chown((proc / "300").c_str(), 65534, 65534), 0);
        EXPECT_EQ(RunningApplications::list(places).size(), 4u);
    }
}

TEST(RunningApplicationsTest, FindsAProcessStartedUnderAKnownExecutableName) {
    TempDir dir;
    const fs::path reaper = dir / "bin/reaper";
    fs::create_directories(reaper.parent_path());
    fs::copy_file("/bin/sleep", reaper);
    ChildProcess::Options options;
    options.executable = reaper.string();
    options.arguments = {"30"};
    std::optional<ChildProcess> child = ChildProcess::start(options);
    ASSERT_TRUE(child);
    // A launcher script: its executable is the shell, its process name the script's.
    const fs::path launcher = dir / "bin/bitwig-studio";
    writeFile(launcher, "#!/bin/sh\nread line\n");
    fs::permissions(launcher, fs::perms::owner_all);
    ChildProcess::Options script;
    script.executable = launcher.string();
    script.input = ChildProcess::Stream::pipe(); // the script waits on it
    std::optional<ChildProcess> scriptChild = ChildProcess::start(script);
    ASSERT_TRUE(scriptChild);

    RunningApplications::Places places = RunningApplications::live();
    places.dataDirs = {(dir / "data").string()};
    writeFile(dir / "data/applications/cockos-reaper.desktop", desktopEntry("REAPER"));
    const auto found = [&](const RunningApplication& app) {
        const auto apps = RunningApplications::list(places);
        return std::count(apps.begin(), apps.end(), app);
    };
    const RunningApplication reaperApp{"com.cockos.reaper", "REAPER"};
    EXPECT_EQ(found(reaperApp), 1);
    // The shell is its executable; the name matched is the script's.
    EXPECT_EQ(found({"com.bitwig.BitwigStudio", "bitwig-studio"}), 1);
    child.reset(); // killed and reaped
    scriptChild.reset();
    EXPECT_EQ(found(reaperApp), 0);
}

} // namespace
} // namespace morvanel
