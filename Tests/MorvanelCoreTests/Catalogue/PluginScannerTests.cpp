#include "MorvanelCore/Catalogue/PluginScanner.h"
#include "MorvanelCore/Platform/FileProbe.h"
#include "TestSupport/TestSupport.h"
#include "TestSupport/Unprivileged.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace morvanel;
namespace fs = std::filesystem;

namespace {

/// A sandbox with a system root and a home folder.
struct Sandbox {
    test::TempDir dir;
    fs::path root = dir / "root";
    fs::path home = dir / "home";
    Sandbox() {
        fs::create_directories(root);
        fs::create_directories(home);
    }
    PathContext context() const { return PathContext(root.string(), home.string()); }
};

void folder(const fs::path& path) {
    fs::create_directories(path);
}

/// "format scope path-below-sandbox" per found item, one per line.
std::string describe(const std::vector<PluginScanner::Found>& found, const fs::path& sandbox) {
    std::string out;
    for (const auto& f : found) {
        const std::string relative =
            f.path.starts_with(sandbox.string()) ? f.path.substr(sandbox.string().size()) : "(outside) " + f.path;
        out += fmt::format("{} {} {}\n", rawValue(f.location.format), rawValue(f.location.scope), relative);
    }
    return out;
}

} // namespace

TEST(PluginScanner, DiscoversInPlainOrderWithinTheLimits) {
    Sandbox box;
    const fs::path vst3 = box.root / "Library/Audio/Plug-Ins/VST3";
    folder(vst3 / "b.vst3/Contents");
    folder(vst3 / "A.vst3");
    test::writeFile(vst3 / "a.vst3", "");                    // a plain file counts
    folder(vst3 / ".hidden.vst3");                           // hidden: not found
    folder(vst3 / ".Trash/Trashed.vst3");                    // hidden folders are not entered
    folder(vst3 / "Outer.vst3/Contents/PlugIns/Inner.vst3"); // plug-ins are not entered
    folder(vst3 / "Vendor/Synth.VST3");                      // any case of the extension
    test::writeFile(vst3 / "Vendor/Readme.txt", "");         // other extensions: not found
    folder(vst3 / "Vendor/Wrong.clap");                      // another entry's extension
    folder(vst3 / "Vendor/Bundle.clap/Inside.vst3");         // ...is an ordinary folder here
    folder(vst3 / "d1/d2/d3/d4/d5/d6/Deep.vst3");            // seven levels down: found
    folder(vst3 / "d1/d2/d3/d4/d5/d6/d7/TooDeep.vst3");      // eight levels down: not
    folder(box.dir / "elsewhere/Linked.vst3");
    fs::create_directory_symlink(box.dir / "elsewhere", vst3 / "Linked"); // linked folders are not entered
    fs::create_symlink(box.dir / "nowhere", vst3 / "Gone.vst3");          // a dangling link counts
    folder(box.home / "Library/Audio/Plug-Ins/VST3/User.vst3");
    // Order by code points of the composed forms: a decomposed "É" sorts after every ASCII letter.
    folder(box.home / "Library/Audio/Plug-Ins/VST3/E\u0301cho.vst3");
    folder(box.home / "Library/Audio/Plug-Ins/VST3/e.vst3");
    folder(box.home / "Library/Audio/Plug-Ins/VST3/Zed.vst3");
    test::writeFile(box.root / "Library/Audio/Plug-Ins/VST/x.vst", "");
    folder(box.home / "Library/Audio/Plug-Ins/Components");
    fs::create_symlink(box.dir / "nowhere", box.home / "Library/Audio/Plug-Ins/Components/Bar.component");
    folder(box.root / "Library/Application Support/Avid/Audio/Unused Plug-Ins/Old.aaxplugin");
    folder(box.root / "Library/Application Support/Digidesign/Plug-Ins/Legacy.dpm");

    const auto found = PluginScanner::discover(box.context());
    EXPECT_EQ(describe(found, box.dir.path()),
              "vst3 system /root/Library/Audio/Plug-Ins/VST3/A.vst3\n"
              "vst3 system /root/Library/Audio/Plug-Ins/VST3/Gone.vst3\n"
              "vst3 system /root/Library/Audio/Plug-Ins/VST3/Outer.vst3\n"
              "vst3 system /root/Library/Audio/Plug-Ins/VST3/Vendor/Bundle.clap/Inside.vst3\n"
              "vst3 system /root/Library/Audio/Plug-Ins/VST3/Vendor/Synth.VST3\n"
              "vst3 system /root/Library/Audio/Plug-Ins/VST3/a.vst3\n"
              "vst3 system /root/Library/Audio/Plug-Ins/VST3/b.vst3\n"
              "vst3 system /root/Library/Audio/Plug-Ins/VST3/d1/d2/d3/d4/d5/d6/Deep.vst3\n"
              "vst3 user /home/Library/Audio/Plug-Ins/VST3/User.vst3\n"
              "vst3 user /home/Library/Audio/Plug-Ins/VST3/Zed.vst3\n"
              "vst3 user /home/Library/Audio/Plug-Ins/VST3/e.vst3\n"
              "vst3 user /home/Library/Audio/Plug-Ins/VST3/E\u0301cho.vst3\n"
              "vst2 system /root/Library/Audio/Plug-Ins/VST/x.vst\n"
              "audioUnit user /home/Library/Audio/Plug-Ins/Components/Bar.component\n"
              "aax system /root/Library/Application Support/Avid/Audio/Unused Plug-Ins/Old.aaxplugin\n"
              "rtas system /root/Library/Application Support/Digidesign/Plug-Ins/Legacy.dpm\n");
    // Each carries its whole table entry.
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front().location, box.context().formatLocations().front());
    EXPECT_EQ(found.front().path, (vst3 / "A.vst3").string());
}

TEST(PluginScanner, FindsAPathReachedTwiceOnlyOnce) {
    // With the home equal to the system root, every user folder is spelled as its system twin.
    test::TempDir dir;
    folder(dir / "Library/Audio/Plug-Ins/CLAP/Both.clap");
    const auto found = PluginScanner::discover(PathContext(dir.path().string(), dir.path().string()));
    EXPECT_EQ(describe(found, dir.path()), "clap system /Library/Audio/Plug-Ins/CLAP/Both.clap\n");

    // Nothing installed at all: nothing found, nothing failed.
    Sandbox empty;
    EXPECT_TRUE(PluginScanner::discover(empty.context()).empty());
}

TEST(PluginScanner, DiscoversAnUnreadableFolderAsEmpty) {
    Sandbox box;
    const fs::path clap = box.root / "Library/Audio/Plug-Ins/CLAP";
    folder(clap / "Private/Hidden.clap");
    folder(clap / "Shown.clap");
    fs::permissions(clap / "Private", fs::perms::none);
    test::Unprivileged::openToEveryone(box.dir.path());
    const auto result =
        test::Unprivileged::run([&] { return describe(PluginScanner::discover(box.context()), box.dir.path()); });
    MVNL_SKIP_OR_ASSERT_RAN(result);
    EXPECT_EQ(result.output, "clap system /root/Library/Audio/Plug-Ins/CLAP/Shown.clap\n");
}

// A FIFO or a device with a plug-in's name is found by its name, and no probe ever opens it: a FIFO with nobody
// writing would block its reader for ever.
TEST(PluginScanner, FindsSpecialFilesWithoutOpeningThem) {
    Sandbox box;
    const fs::path clap = box.root / "Library/Audio/Plug-Ins/CLAP";
    folder(clap);
    ASSERT_EQ(::mkfifo((clap / "Pipe.clap").c_str(), 0666), 0);
    // A device needs root's rights to make; without them the FIFO alone is checked.
    const bool device = ::mknod((clap / "Null.clap").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;

    // Any completed open of the special files shows up here.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, clap.c_str(), IN_OPEN | IN_ACCESS), 0);

    // In a child with a time limit, so a probe that blocks fails the test instead of hanging it.
    const auto result = test::Unprivileged::runInChild(
        [&] {
            std::string out = describe(PluginScanner::discover(box.context()), box.dir.path());
            for (const char* name : {"Pipe.clap", "Null.clap"}) {
                const std::string p = (clap / name).string();
                if (!FileProbe::exists(p)) continue;
                const auto denied = FileProbe::listingOrDenied(p);
                out += fmt::format("{}: {} {} {} {} {} {} {} {} {}\n", name, FileProbe::isSymlink(p),
                                   FileProbe::isRealDirectory(p), FileProbe::resolvedTarget(p).has_value(),
                                   FileProbe::listing(p).size(), denied.denied, FileProbe::allocatedSize(p),
                                   FileProbe::physicalPath(p) == p, FileProbe::needsAdmin(p),
                                   FileProbe::needsAdmin(p, 12345));
            }
            out += fmt::format("folder size: {}\n", FileProbe::allocatedSize(clap.string()));
            return out;
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(result.finished()) << result.detail;

    std::string expected = "";
    if (device) expected += "clap system /root/Library/Audio/Plug-Ins/CLAP/Null.clap\n";
    expected += "clap system /root/Library/Audio/Plug-Ins/CLAP/Pipe.clap\n";
    expected += "Pipe.clap: false false true 0 false 0 true false true\n";
    if (device) expected += "Null.clap: false false true 0 false 0 true false true\n";
    expected += "folder size: 0\n";
    EXPECT_EQ(result.output, expected);

    alignas(inotify_event) char buffer[4096];
    std::string opened;
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0) opened += std::string(" ") + event->name;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    EXPECT_EQ(opened, "") << "special files were opened";
}
