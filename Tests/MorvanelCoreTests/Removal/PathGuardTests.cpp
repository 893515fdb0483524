#include "MorvanelCore/Platform/PathContext.h"
#include "MorvanelCore/Removal/PathGuard.h"
#include "MorvanelCore/Support/PathKey.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace morvanel;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

/// A fake system root and a home whose folder name is composed ("José"), with the folders the link cases need.
struct GuardFixture {
    test::TempDir dir;
    std::string root = (dir / "root").string();
    std::string home = (dir / "Jos\u00e9").string();
    PathContext context{root, home};

    GuardFixture() {
        fs::create_directories(root + "/Library/Application Support/iLok");
        fs::create_directories(root + "/Library/Audio/Plug-Ins/VST3");
        fs::create_directories(root + "/Library/Audio/Plug-Ins/Components");
        fs::create_directories(root + "/var/db/receipts");
        fs::create_directories(home + "/Documents");
        fs::create_directories(home + "/Music/Logic");
        fs::create_directory_symlink(root + "/Library/Application Support/iLok", home + "/Documents/Shortcut");
        context = PathContext(root, home);
    }

    /// "R" and "H" at the start of a case stand for the root and the home.
    std::string expand(const std::string& path) const {
        if (path.rfind("R/", 0) == 0) return root + path.substr(1);
        if (path.rfind("H/", 0) == 0) return context.home + path.substr(1);
        if (path.rfind("Hd/", 0) == 0) return (dir / "Jose\u0301").string() + path.substr(2); // decomposed spelling
        return path;
    }
};

} // namespace

TEST(PathGuard, AnswersEveryKindOfPath) {
    GuardFixture f;
    const PathGuard guard(f.context);
    const std::string invalid = "Invalid path", shared = "Folder shared by all plugins",
                      infrastructure = "Shared or system infrastructure", system = "System folder",
                      outside = "Outside the allowed locations", none;
    const struct {
        std::string path;
        std::string refusal; ///< empty: may be removed
    } cases[] = {
        // Not absolute, dots, empty, and a trailing slash (which would act on a link's target).
        {"Library/Audio", invalid},
        {"R/Library/Audio/Plug-Ins/VST3/../Components", invalid},
        {"R/Library/./Audio", invalid},
        {"", invalid},
        {"R/Library/Audio/Plug-Ins/VST3/", invalid},
        {"H/Documents/Shortcut/", invalid},
        {"R/Applications/Synth.app/", invalid},
        // A NUL byte: every system call would act on the text before it (here shared folders), never on the rest.
        {"R/Applications/Synth.app\0/x"s, invalid},
        {"R/Library/Audio/Plug-Ins/Components\0/x"s, invalid},
        {"R/Library/Audio/Plug-Ins/VST3\0/Synth.vst3"s, invalid},
        // Shared folders come before the system-folder check.
        {"R/Library/Audio/Plug-Ins/VST3", shared},
        {"H/Library/Audio/Plug-Ins/Components", shared},
        {"R/Library/Audio", shared},
        {"R/Library/Preferences/ByHost", shared},
        {"H/Music/Logic", shared},
        {"R/Library/Application Support/Avid/Audio/Plug-Ins", shared},
        // A doubled slash passes as text, then its physical form is judged.
        {"R/Library/Audio//Plug-Ins/VST3", shared},
        {"R/Library/Application Support//iLok/x", infrastructure},
        {"R/Library/Audio/Plug-Ins/VST3/Synth.vst3", none},
        {"R/Library/Application Support/iLok", infrastructure},
        {"R/Library/Application Support/iLok/anything", infrastructure},
        {"H/Library/Application Support/Morvanel/history.json", infrastructure},
        {"H/Library/Application Support/Morvanel", infrastructure},
        {"R/Applications/Utilities/Terminal.app", infrastructure},
        {"R/Applications/Synth.app", none},
        // Keys ignore letter case and composition.
        {"R/library/APPLICATION SUPPORT/ilok/x", infrastructure},
        {"Hd/Library/Application Support/iLok/x", infrastructure},
        {"Hd/Library/Application Support/Acme", none},
        {"R/Library/Application Support", system},
        {"R/Library/Application Support/Acme", none},
        {"R/usr/local/lib/libacme.dylib", outside},
        {"R/Library/Frameworks/Acme.framework", outside},
        {"/", outside},
        {"R/Library", outside},
        {"R/Library/Application SupportX/Acme", outside},
        {"H/Music/Logic/Song", none},
        {"H/Music", system},
        {"H/Library/WebKit/com.acme.synth", none},
        {"R/Library/LaunchDaemons/com.acme.plist", none},
        {"H/Library/LaunchDaemons/com.acme.plist", outside},
        // A linked parent folder is resolved; the link itself is judged where it lies.
        {"H/Documents/Shortcut/file", infrastructure},
        {"H/Documents/Shortcut", none},
        {"R/var/db/receipts/com.acme.synth.bom", none},
        {"R/private/var/db/receipts/com.acme.synth.bom", none},
    };
    for (const auto& c : cases) {
        const auto refusal = guard.refusal(f.expand(c.path));
        EXPECT_EQ(refusal.value_or(""), c.refusal) << c.path;
    }
}

TEST(PathGuard, HoldsItsListsInOrder) {
    GuardFixture f;
    const PathGuard guard(f.context);
    ASSERT_EQ(guard.allowedRoots.size(), 24u);
    EXPECT_EQ(guard.allowedRoots.front(), PathKey::make(f.root + "/Library/Audio"));
    EXPECT_EQ(guard.allowedRoots[7], PathKey::make(f.root + "/Library/PrivilegedHelperTools"));
    EXPECT_EQ(guard.allowedRoots[16], PathKey::make(f.context.home + "/Library/WebKit"));
    EXPECT_EQ(guard.allowedRoots[20], PathKey::make(f.root + "/private/var/db/receipts"));
    EXPECT_EQ(guard.allowedRoots.back(), PathKey::make(f.context.home + "/Documents"));
    // 23 plug-in folders, 14 library folders and 5 music folders, none of them twice.
    EXPECT_EQ(guard.neverRemove.size(), 42u);
    ASSERT_EQ(guard.neverTouchInside.size(), 22u);
    EXPECT_EQ(guard.neverTouchInside[0], PathKey::make(f.root + "/Library/Application Support/PACEAntiPiracy"));
    EXPECT_EQ(guard.neverTouchInside[1], PathKey::make(f.context.home + "/Library/Application Support/PACEAntiPiracy"));
    EXPECT_EQ(guard.neverTouchInside[20], PathKey::make(f.context.home + "/Library/Application Support/Morvanel"));
    EXPECT_EQ(guard.neverTouchInside[21], PathKey::make(f.root + "/Applications/Utilities"));
}
