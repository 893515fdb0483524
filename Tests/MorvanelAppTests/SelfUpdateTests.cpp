// The installed application updates itself: it checks the test server about ten seconds after it starts, stages
// the newer build, swaps it in when it is asked to stop, and the new build's first start clears the update folder
// and finds nothing newer to fetch.

#include "MorvanelCore/Platform/BundleSwap.h"
#include "MorvanelCore/Support/Base64.h"
#include "MorvanelCore/Update/UpdateSignature.h"
#include "TestSupport/TestSupport.h"
#include "TestSupport/ZipWriter.h"
#include "UpdateServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs the built program from a temporary copy with its own home folder and a local update server,
// so neither the build tree nor the user's files are touched. RunningApp owns one process from
// spawn to reaping, and waitFor polls for the effects the process leaves on the server and on
// disk. The test signs and publishes a build 58, runs build 57 until that update is staged, ends
// it with SIGTERM, then starts the same path again. Both runs share the server's request list and
// the log, so the second run's checks count on from the first's.
extern char** environ;

namespace morvanel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The values go into the XML unescaped, which suits version numbers and a Base64 key. Both builds
// get the same program, so this file is what makes one 57 and the other 58.
void writeInfoPlist(const fs::path& bundle, const std::string& version, const std::string& build,
                    const std::string& key) {
    test::writeFile(bundle / "Contents/Info.plist",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                    "<key>CFBundleExecutable</key><string>Morvanel</string>"
                    "<key>CFBundleIdentifier</key><string>com.bramleyfold.Morvanel</string>"
                    "<key>CFBundleShortVersionString</key><string>" +
                        version + "</string><key>CFBundleVersion</key><string>" + build +
                        "</string><key>MorvanelUpdateKey</key><string>" + key + "</string></dict></plist>\n");
}

/// The application started from a bundle with its own home and update server; reaped by whoever started it.
class RunningApp {
public:
    RunningApp(const fs::path& bundle, const fs::path& home, const std::string& server, const fs::path& log) {
        std::vector<std::string> variables;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            // Dropped here and added again below: with two entries of one name, getenv would
            // normally find the inherited one first.
            if (v.rfind("HOME=", 0) == 0 || v.rfind("MORVANEL_SERVER=", 0) == 0 || v.rfind("QT_QPA_PLATFORM=", 0) == 0)
                continue;
            variables.push_back(v);
        }
        variables.push_back("HOME=" + home.string());
        variables.push_back("MORVANEL_SERVER=" + server);
        variables.push_back("QT_QPA_PLATFORM=offscreen");
        std::vector<char*> envp;
        // Pointers are taken only once the list is complete, since a later push_back could move
        // the strings.
        for (auto& v : variables) envp.push_back(v.data());
        envp.push_back(nullptr);
        const std::string program = (bundle / "Contents/MacOS/Morvanel").string();
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Order matters: descriptor 1 becomes the log, then 2 is made a copy of it. O_APPEND keeps
        // the first run's output when the second run opens the same file.
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // posix_spawn returns an error number instead of setting pid_ reliably, so a failure is
        // stored as -1, which the other methods read as no process.
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~RunningApp() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    // Polls without blocking, and reaps the process if it has ended. The pid is then forgotten,
    // because the system may reuse it and the destructor must not kill a stranger; the status is
    // kept for terminate, as waitpid gives it only once.
    bool alive() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            pid_ = -1;
            return false;
        }
        return true;
    }
    /// Sends SIGTERM and waits (bounded) for the exit; the exit status, or -1 when it didn't end.
    int terminate(std::chrono::seconds limit) {
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGTERM);
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            // A death by signal is told from an exit in the shell's way: SIGTERM, 15, gives 143,
            // so only a regular exit can give 0.
            if (!alive()) return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
            std::this_thread::sleep_for(50ms);
        }
        // The process still runs and pid_ is still set, so the destructor kills and reaps it.
        return -1;
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
};

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting makes the list comparable.
    std::sort(out.begin(), out.end());
    return out;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(100ms);
    }
    // One last look, for a condition that came true during the final sleep.
    return condition();
}

TEST(SelfUpdate, TheInstalledAppStagesSwapsAtTermAndStartsAsTheNewBuild) {
    const fs::path built = MVNL_BUNDLE_DIR;
    if (!fs::exists(built / "Contents/MacOS/Morvanel")) GTEST_SKIP() << "the application bundle is not built";
    test::TempDir root;
    const fs::path installed = root / "Applications/Morvanel.app";
    const fs::path home = root / "home";
    const fs::path log = root / "app.log";
    fs::create_directories(installed.parent_path());
    fs::create_directories(home);
    const auto privateKey = UpdateSignature::newPrivateKey();
    // The public half goes into both bundles' Info.plist; the private half signs the manifest
    // below.
    const std::string key = Base64::encode(UpdateSignature::publicKey(privateKey));

    ASSERT_EQ(BundleSwap::copyTree(built, installed), std::nullopt);
    writeInfoPlist(installed, "1.4", "57", key);

    // Build 58: the same program with its own version and a marker.
    test::TempDir stage;
    ASSERT_EQ(BundleSwap::copyTree(built, stage / "Morvanel.app"), std::nullopt);
    writeInfoPlist(stage / "Morvanel.app", "1.5", "58", key);
    // Tells the builds apart on disk, whichever folder the bundle is in.
    test::writeFile(stage / "Morvanel.app/Contents/Resources/build-58", "58\n");
    test::writeZip(stage / "update.zip", test::zipEntriesOf(stage / "Morvanel.app"));
    const std::string bytes = test::readFile(stage / "update.zip");
    // Size and hash are taken from the very bytes the server hands out, so the archive has to be
    // finished before the manifest is signed.
    const UpdateManifest manifest = UpdateSignature::sign(
        UpdateManifest("1.5", 58, int64_t(bytes.size()), UpdateSignature::sha256Hex(bytes), "", std::nullopt, ""),
        privateKey);
    test::UpdateServer server;
    server.answer("/latest.json", {200, manifest.encode()});
    server.answer("/Morvanel-58.zip", {200, bytes});
    const fs::path updateFolder = home / "Library/Application Support/Morvanel/Update";

    {
        RunningApp app(installed, home, server.url(), log);
        ASSERT_TRUE(app.started());
        const auto started = std::chrono::steady_clock::now();
        // Two requests: the manifest, then the archive.
        ASSERT_TRUE(waitFor([&] { return server.requests().size() >= 2; }, 60s)) << test::readFile(log);
        // The clock starts after the spawn, so the measured time can be slightly shorter than the
        // application's own delay; 9 s leaves room for that.
        EXPECT_GE(std::chrono::steady_clock::now() - started, 9s) << "the first check comes after about 10 s";
        EXPECT_EQ(server.requests()[0].userAgent, "Morvanel/1.4 (Mac; build 57)");
        ASSERT_TRUE(waitFor(
            [&] {
                // The marker alone could be seen while unpacking is still under way, so the
                // archive must be gone too.
                return fs::exists(updateFolder / "58/Morvanel.app/Contents/Resources/build-58") &&
                       !fs::exists(updateFolder / "58/Morvanel.zip");
            },
            60s))
            << test::readFile(log);
        // The archive is removed in the step that stages the checked update: from here on a quit installs it.
        ASSERT_TRUE(app.alive()) << test::readFile(log);
        // Exit code 0 shows that the application handled SIGTERM and quit by itself; the 30 s have
        // to cover the swap.
        EXPECT_EQ(app.terminate(30s), 0) << test::readFile(log);
    }
    EXPECT_EQ(test::readFile(installed / "Contents/Resources/build-58"), "58\n");
    EXPECT_NE(test::readFile(installed / "Contents/Info.plist").find("<string>58</string>"), std::string::npos);
    // The swap leaves no old or half-copied bundle beside the new one.
    EXPECT_EQ(namesIn(installed.parent_path()), std::vector<std::string>{"Morvanel.app"});
    EXPECT_FALSE(fs::exists(updateFolder / "58/Morvanel.app"));

    // The new build's first start: the update folder goes, and build 58 is not fetched again.
    {
        RunningApp app(installed, home, server.url(), log);
        ASSERT_TRUE(app.started());
        // The list already holds two requests from the first run, so the third is this run's
        // check.
        ASSERT_TRUE(waitFor([&] { return server.requests().size() >= 3; }, 60s)) << test::readFile(log);
        // Checked without waiting, so the folder has to be cleared before the check for updates
        // goes out.
        EXPECT_FALSE(fs::exists(updateFolder));
        // Time for an unwanted download to show up as a fourth request before they are counted.
        std::this_thread::sleep_for(2s);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[2].path, "/latest.json");
        EXPECT_EQ(requests[2].userAgent, "Morvanel/1.5 (Mac; build 58)");
        EXPECT_EQ(app.terminate(30s), 0) << test::readFile(log);
    }
    // Quitting with nothing staged leaves build 58 in place.
    EXPECT_EQ(test::readFile(installed / "Contents/Resources/build-58"), "58\n");
}

} // namespace
} // namespace morvanel
