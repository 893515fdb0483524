/*
 * Tests how a staged bundle takes the place of the installed one, on quit through replaceApp() and
 * on request through installAndRestart(). stagedUpdater() brings an updater to the ready phase
 * with a real check against the fixture's server, and expectBuild() then reads the disk to tell
 * which build is installed and whether it is whole. The failure cases expect build 57 untouched,
 * except when only the shell fails, which comes after the swap. Shell starts and terminations are
 * just recorded, so the test process lives on.
 */
#include "MorvanelCore/Platform/BundleIntegrity.h"
#include "TestSupport/Unprivileged.h"
#include "UpdaterFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace morvanel {
namespace {

namespace fs = std::filesystem;
using test::UpdaterFixture;
using Kind = Updater::Phase::Kind;

// Stages build 58 with a real check.
std::unique_ptr<Updater> stagedUpdater(UpdaterFixture& f) {
    const std::string bytes = f.archive();
    f.serve(f.manifestFor(bytes), bytes);
    auto updater = std::make_unique<Updater>(f.environment());
    UpdaterFixture::runCheck(*updater);
    // Throws because GoogleTest's ASSERT macros need a function that returns void.
    if (updater->phase().kind != Kind::ready) throw std::runtime_error("nothing staged: " + updater->phase().message);
    return updater;
}

// True only if the program starts and exits with 0. A failed exec gives 127, and a child ended by
// a signal fails WIFEXITED.
bool launches(const fs::path& app) {
    const std::string program = (app / "Contents/MacOS/Morvanel").string();
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void expectBuild(const fs::path& app, const std::string& build) {
    EXPECT_EQ(test::readFile(app / "Contents/Resources/marker.txt"), "build " + build + "\n");
    // The read-only mode and the symbolic link are details that unpacking or copying can lose, so
    // they are checked besides the content.
    EXPECT_EQ(fs::status(app / "Contents/Resources/locked.txt").permissions(), fs::perms(0444));
    EXPECT_EQ(fs::read_symlink(app / "Resources"), "Contents/Resources");
    EXPECT_EQ(BundleIntegrity::fault(app), std::nullopt);
    EXPECT_TRUE(launches(app));
}

TEST(UpdaterInstall, QuitSwapsTheStagedBuildIn) {
    UpdaterFixture f;
    auto updater = stagedUpdater(f);
    // Copied now, because replaceApp() changes the phase that holds it.
    const UpdateManifest manifest = *updater->phase().manifest;
    EXPECT_TRUE(updater->replaceApp());
    EXPECT_EQ(updater->phase(), Updater::Phase::installing(manifest));
    expectBuild(f.installed, "58");
    // The bundle is alone in its folder: the swap left no temporary or old copy beside it.
    EXPECT_EQ(test::namesIn(f.root / "Applications"), std::vector<std::string>{"Morvanel.app"});
    EXPECT_FALSE(fs::exists(f.updateFolder() / "58/Morvanel.app"));
    EXPECT_FALSE(updater->replaceApp()) << "once per run";
}

TEST(UpdaterInstall, NothingReadyChangesNothing) {
    UpdaterFixture f;
    Updater updater(f.environment());
    EXPECT_FALSE(updater.replaceApp());
    EXPECT_EQ(updater.phase(), Updater::Phase::idle());
    expectBuild(f.installed, "57");
}

TEST(UpdaterInstall, AStagedCopyDeletedByHandLeavesTheAppAlone) {
    UpdaterFixture f;
    auto updater = stagedUpdater(f);
    // The phase still says ready, so the loss only shows when replaceApp() tries the swap.
    fs::remove_all(f.updateFolder() / "58/Morvanel.app");
    EXPECT_FALSE(updater->replaceApp());
    EXPECT_EQ(updater->phase(),
              Updater::Phase::failed("Couldn't replace " + f.installed.string() + ": No such file or directory"));
    expectBuild(f.installed, "57");
    EXPECT_EQ(test::namesIn(f.root / "Applications"), std::vector<std::string>{"Morvanel.app"});
}

TEST(UpdaterInstall, AReadOnlyFolderLeavesTheAppAlone) {
    UpdaterFixture f;
    auto updater = stagedUpdater(f);
    test::Unprivileged::openToEveryone(f.root.path());
    // Result and message are joined into one string, since the outcome is read back from
    // result.output.
    const auto result = test::Unprivileged::run([&] {
        const bool replaced = updater->replaceApp();
        return (replaced ? "replaced " : "kept ") + updater->phase().message;
    });
    MVNL_SKIP_OR_ASSERT_RAN(result);
    EXPECT_EQ(result.output, "kept Can't write to " + (f.root / "Applications").string() + ": update by hand");
    expectBuild(f.installed, "57");
    EXPECT_EQ(test::namesIn(f.root / "Applications"), std::vector<std::string>{"Morvanel.app"});
}

TEST(UpdaterInstall, RestartNowSwapsStartsTheScriptAndQuits) {
    UpdaterFixture f;
    auto updater = stagedUpdater(f);
    updater->installAndRestart();
    EXPECT_EQ(updater->phase().kind, Kind::installing);
    EXPECT_EQ(f.shellStarts, std::vector<std::string>{std::to_string(::getpid()) + " " + f.installed.string()});
    EXPECT_EQ(f.terminations, 1);
    expectBuild(f.installed, "58");
    EXPECT_FALSE(updater->replaceApp()) << "the quit that follows does nothing";
}

TEST(UpdaterInstall, AShellThatDoesNotStartLeavesTheNewBundleInPlace) {
    UpdaterFixture f;
    // The swap comes before the shell, so this failure leaves build 58 installed, and the
    // application is not asked to quit.
    f.shellFailure = "No such file or directory";
    auto updater = stagedUpdater(f);
    updater->installAndRestart();
    EXPECT_EQ(updater->phase(),
              Updater::Phase::failed("Update installed: reopen Morvanel by hand (No such file or directory)"));
    EXPECT_EQ(f.terminations, 0);
    expectBuild(f.installed, "58");
}

} // namespace
} // namespace morvanel
