/*
 * Checks that an app bundle on disk is either passed, as nullopt, or refused with a text naming
 * the file at fault. Each case writes a whole bundle into a temporary folder, damages one thing
 * and compares the exact message. The unreadable file is tested through the Unprivileged helper,
 * since file modes do not hold back a privileged user.
 */
#include "MorvanelCore/Platform/BundleIntegrity.h"
#include "TestSupport/TestSupport.h"
#include "TestSupport/Unprivileged.h"
#include "TestSupport/ZipWriter.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace morvanel;
namespace fs = std::filesystem;

TEST(BundleIntegrity, PassesAWholeBundleForThisMachine) {
    test::TempDir dir;
    test::writeAppBundle(dir / "Morvanel.app", "com.example", "58");
    EXPECT_EQ(BundleIntegrity::fault(dir / "Morvanel.app"), std::nullopt);
}

TEST(BundleIntegrity, NamesWhatIsWrong) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        // The whole message is compared, so rewording one in BundleIntegrity means changing it
        // here too.
        const char* fault;
    };
    const std::vector<Case> cases = {
        {"no Info.plist", [](const fs::path& app) { fs::remove(app / "Contents/Info.plist"); },
         "Contents/Info.plist can't be read"},
        {"Info.plist not a list", [](const fs::path& app) { test::writeFile(app / "Contents/Info.plist", "{"); },
         "Contents/Info.plist can't be read"},
        {"executable named with a path",
         [](const fs::path& app) {
             // The list itself is well formed, but its executable is a path leading out of
             // Contents/MacOS. It must count as naming no executable, not be followed.
             test::writeFile(
                 app / "Contents/Info.plist",
                 "<plist><dict><key>CFBundleExecutable</key><string>../../bin/true</string></dict></plist>");
         },
         "Contents/Info.plist names no executable"},
        {"executable missing", [](const fs::path& app) { fs::remove(app / "Contents/MacOS/Morvanel"); },
         "Contents/MacOS/Morvanel is not an executable file"},
        {"executable not executable",
         [](const fs::path& app) { fs::permissions(app / "Contents/MacOS/Morvanel", fs::perms(0644)); },
         "Contents/MacOS/Morvanel is not an executable file"},
        {"a script", [](const fs::path& app) { test::writeFile(app / "Contents/MacOS/Morvanel", "#!/bin/sh\n"); },
         "Contents/MacOS/Morvanel is not a program for this machine"},
        {"another machine",
         [](const fs::path& app) {
             // Opening for both reading and writing keeps the contents; writing alone would
             // truncate the file.
             std::fstream f(app / "Contents/MacOS/Morvanel", std::ios::in | std::ios::out | std::ios::binary);
             // Offset 18 is the two-byte machine field of an ELF header. The bytes 02 00 read as 2
             // in little-endian order, and the rest of the header stays intact.
             f.seekp(18);
             f.put(char(0x02)); // EM_SPARC
             f.put(char(0x00));
         },
         "Contents/MacOS/Morvanel is not a program for this machine"},
    };
    for (const Case& c : cases) {
        // A new folder for each case keeps one row's damage out of the next.
        test::TempDir dir;
        test::writeAppBundle(dir / "Morvanel.app", "com.example", "58");
        c.damage(dir / "Morvanel.app");
        EXPECT_EQ(BundleIntegrity::fault(dir / "Morvanel.app"), std::string(c.fault)) << c.name;
    }
}

TEST(BundleIntegrity, EveryFileMustBeReadable) {
    test::TempDir dir;
    test::writeAppBundle(dir / "Morvanel.app", "com.example", "58");
    fs::permissions(dir / "Morvanel.app/Contents/Resources/locked.txt", fs::perms(0));
    test::Unprivileged::openToEveryone(dir.path());
    const auto result = test::Unprivileged::run([&] {
        const auto fault = BundleIntegrity::fault(dir / "Morvanel.app");
        // The outcome comes back as text, so a missing fault needs a word of its own to be told
        // from a message.
        return fault ? *fault : std::string("passes");
    });
    MVNL_SKIP_OR_ASSERT_RAN(result);
    EXPECT_EQ(result.output, "Contents/Resources/locked.txt can't be read");
}
