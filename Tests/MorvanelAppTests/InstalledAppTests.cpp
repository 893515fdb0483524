// The installed application on the demonstration library, on an X server of the test's own: it scans and shows its
// window with the products; and a user's walk through it, driven over the accessibility bus (recognising the kinds,
// checking a plug-in, a format cleanup with its batch test, uninstalling a product with its leftovers and restoring
// it from the history), with a picture of every step among the test artefacts.

#include "CloseWindows.h"
#include "DemoLibrary.h"
#include "XServer.h"

#include "MorvanelCore/Platform/PathContext.h"
#include "MorvanelCore/Testing/Scan.h"
#include "TestSupport/TestSupport.h"

#include <QImage>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace morvanel {
namespace {

namespace fs = std::filesystem;

/// In a forked child: adds `environment` ("NAME=value" each) and runs `argv` (a path and its arguments).
[[noreturn]] void execWith(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    for (const std::string& e : environment) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

/// Runs a shell-free command line and gives its standard output, or "" when it failed.
std::string run(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return "";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        execWith(argv, environment);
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

/// A child process with its standard input and output on pipes, killed with the test.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::setpgid(0, 0);
            ::dup2(in[0], 0), ::dup2(out[1], 1);
            execWith(argv, environment);
        }
        ::close(in[0]), ::close(out[1]);
        input_ = in[1];
        output_ = ::fdopen(out[0], "r");
    }
    ~Child() {
        if (pid_ > 0) ::kill(-pid_, SIGKILL), ::kill(pid_, SIGKILL), ::waitpid(pid_, nullptr, 0);
        if (output_) std::fclose(output_);
        if (input_ >= 0) ::close(input_);
    }
    pid_t pid() const { return pid_; }
    /// The next line without its line feed; none at the end.
    std::optional<std::string> line() {
        char* text = nullptr;
        size_t size = 0;
        const ssize_t n = output_ ? ::getline(&text, &size, output_) : -1;
        std::optional<std::string> out;
        if (n > 0) out = std::string(text, static_cast<size_t>(text[n - 1] == '\n' ? n - 1 : n));
        std::free(text);
        return out;
    }
    void say(const std::string& text) {
        const std::string line = text + "\n";
        if (::write(input_, line.data(), line.size()) < 0) ADD_FAILURE() << "the driver has gone";
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    FILE* output_ = nullptr;
};

/// A picture of the whole screen of `display`.
bool saveScreen(const std::string& display, const fs::path& file) {
    xcb_connection_t* x = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(x)) return xcb_disconnect(x), false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    xcb_get_image_reply_t* image =
        xcb_get_image_reply(x,
                            xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, screen->width_in_pixels,
                                          screen->height_in_pixels, ~0u),
                            nullptr);
    bool saved = false;
    if (image && image->depth == 24) {
        const QImage picture(xcb_get_image_data(image), screen->width_in_pixels, screen->height_in_pixels,
                             QImage::Format_RGB32);
        saved = picture.copy().save(QString::fromStdString(file.string()), "PNG");
    }
    std::free(image);
    xcb_disconnect(x);
    return saved;
}

/// Every file below `folder` (links as their targets' texts) with its bytes.
std::map<std::string, std::string> contents(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = it->path().string();
        if (it->is_symlink())
            out[path] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            out[path] = test::readFile(it->path());
    }
    return out;
}

/// The application bundle installed as the run script installs it.
fs::path install(const test::TempDir& dir) {
    if (run({MVNL_CMAKE, "--install", MVNL_BUILD_DIR, "--prefix", (dir / "Applications").string()}, {}).empty())
        return {};
    return dir / "Applications/Morvanel.app";
}

TEST(InstalledAppTest, ScansTheDemoLibraryAndShowsItsProducts) {
    XServer x;
    if (x.display().empty()) GTEST_SKIP() << "no X server";
    test::TempDir dir;
    const demo::Library library =
        demo::build(dir / "demo", {MVNL_TEST_VST3_DIR, MVNL_TEST_CLAP_DIR, MVNL_TEST_VST2_DIR});
    ASSERT_GT(library.plugins, 30);
    const fs::path app = install(dir);
    ASSERT_TRUE(fs::exists(app / "Contents/Info.plist"));
    ASSERT_TRUE(fs::exists(app / "Contents/Helpers/Morvanel Host.app/Contents/MacOS/probebay"));

    // What the scan of the same library gives, for the row count; only the bundles damaged on purpose are.
    const PathContext context((dir / "demo/root").string(), (dir / "demo/home").string());
    const ScanResult scanned = scan(context);
    ASSERT_GT(scanned.products.size(), 20u);
    std::vector<std::string> damaged;
    for (const PluginProduct& product : scanned.products)
        for (const PluginInstance& instance : product.instances)
            if (std::any_of(instance.issues.begin(), instance.issues.end(), isBlocking))
                damaged.push_back(instance.path);
    std::sort(damaged.begin(), damaged.end());
    std::vector<std::string> expected = library.damaged;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(damaged, expected);

    fs::create_directories(MVNL_ARTEFACTS);
    const fs::path picture = fs::path(MVNL_ARTEFACTS) / "demo-library.png";
    fs::remove(picture);
    const std::string output =
        run({(app / "Contents/MacOS/Morvanel").string(), "--screenshot", picture.string()},
            {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb", "MVNL_SYSTEM_ROOT=" + (dir / "demo/root").string(),
             "HOME=" + (dir / "demo/home").string(), "XDG_RUNTIME_DIR=" + dir.path().string()});
    EXPECT_EQ(output, "rows " + std::to_string(scanned.products.size()) + "\n");
    EXPECT_TRUE(fs::exists(picture));
}

TEST(InstalledAppTest, AUserWalksThroughTheDemoLibrary) {
    XServer x;
    if (x.display().empty()) GTEST_SKIP() << "no X server";
    for (const char* tool : {"/usr/bin/dbus-daemon", "/usr/bin/python3", "/usr/bin/xdotool"})
        ASSERT_EQ(::access(tool, X_OK), 0) << tool << " is missing: run scripts/setup.sh";
    test::TempDir dir;
    const demo::Library library =
        demo::build(dir / "demo", {MVNL_TEST_VST3_DIR, MVNL_TEST_CLAP_DIR, MVNL_TEST_VST2_DIR});
    const fs::path app = install(dir);
    ASSERT_TRUE(fs::exists(app / "Contents/MacOS/Morvanel"));
    const fs::path root = dir / "demo/root", home = dir / "demo/home";
    const auto before = contents(root);
    const auto homeBefore = contents(home);
    ASSERT_FALSE(library.leftovers.empty());
    for (const std::string& leftover : library.leftovers) ASSERT_TRUE(fs::exists(leftover)) << leftover;

    // The three formats of one product; the format cleanup keeps its VST3.
    std::vector<fs::path> formats;
    for (const auto& [path, bytes] : before)
        for (const char* format : {".vst3/", ".clap/", ".vst/"})
            if (path.find("/" + library.threeFormats + format + "Contents/Info.plist") != std::string::npos)
                formats.push_back(fs::path(path).parent_path().parent_path());
    ASSERT_EQ(formats.size(), 3u);
    const auto removedByCleanup = [&](const std::string& path) {
        return std::any_of(formats.begin(), formats.end(), [&](const fs::path& bundle) {
            return bundle.extension() != ".vst3" && path.rfind(bundle.string() + "/", 0) == 0;
        });
    };

    // A session bus of the test's own, which starts the accessibility bus when the application asks for it.
    const fs::path runtime = dir / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const std::vector<std::string> session = {"DISPLAY=" + x.display(), "HOME=" + home.string(),
                                              "XDG_RUNTIME_DIR=" + runtime.string(), "LANG=C.UTF-8"};
    Child bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, session);
    const auto address = bus.line();
    ASSERT_TRUE(address && !address->empty());
    std::vector<std::string> environment = session;
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + *address);

    std::vector<std::string> appEnvironment = environment;
    for (const char* e : {"QT_QPA_PLATFORM=xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"}) appEnvironment.push_back(e);
    appEnvironment.push_back("MVNL_SYSTEM_ROOT=" + root.string());
    Child morvanel({(app / "Contents/MacOS/Morvanel").string()}, appEnvironment);
    ASSERT_GT(morvanel.pid(), 0);

    const fs::path pictures = fs::path(MVNL_ARTEFACTS) / "walkthrough";
    fs::remove_all(pictures);
    fs::create_directories(pictures);
    Child driver({"/usr/bin/python3", MVNL_WALKTHROUGH, library.threeFormats, library.uninstallProduct}, environment);
    std::string last;
    while (const auto line = driver.line()) {
        last = *line;
        if (line->rfind("SHOT ", 0) == 0) {
            const fs::path picture = pictures / (line->substr(5) + ".png");
            driver.say(saveScreen(x.display(), picture) ? "ok" : "no picture of the screen");
        } else if (*line == "CLOSE-HOST") {
            driver.say(test::askWindowsToClose(x.display(), morvanel.pid()) > 0 ? "ok" : "no window of the test host");
        } else if (*line == "CHECK-GONE") {
            std::string stayed;
            for (const std::string& leftover : library.leftovers)
                if (fs::exists(fs::symlink_status(leftover))) stayed += " " + leftover;
            driver.say(stayed.empty() ? "ok" : "still in place:" + stayed);
        } else if (*line == "PASS" || line->rfind("FAIL", 0) == 0) {
            break;
        }
    }
    EXPECT_EQ(last, "PASS");
    if (last != "PASS") saveScreen(x.display(), pictures / "failed.png");

    // The cleanup kept the VST3 and put the other two formats in the Trash.
    for (const fs::path& bundle : formats) EXPECT_EQ(fs::exists(bundle), bundle.extension() == ".vst3") << bundle;
    const fs::path trash = home / ".local/share/Trash/files";
    for (const fs::path& bundle : formats) {
        if (bundle.extension() != ".vst3") {
            EXPECT_TRUE(fs::exists(trash / bundle.filename())) << bundle;
        }
    }

    // Every file that the uninstall took came back where it was, byte for byte.
    const auto after = contents(root);
    for (const auto& [path, bytes] : before) {
        if (removedByCleanup(path)) continue;
        const auto found = after.find(path);
        ASSERT_NE(found, after.end()) << path << " was not restored";
        EXPECT_TRUE(found->second == bytes) << path << " differs after the restore";
    }
    const auto homeAfter = contents(home);
    for (const std::string& leftover : library.leftovers) {
        if (leftover.rfind(home.string(), 0) != 0) continue;
        ASSERT_TRUE(homeAfter.count(leftover)) << leftover << " was not restored";
        EXPECT_TRUE(homeAfter.at(leftover) == homeBefore.at(leftover)) << leftover << " differs after the restore";
    }
}

} // namespace
} // namespace morvanel
