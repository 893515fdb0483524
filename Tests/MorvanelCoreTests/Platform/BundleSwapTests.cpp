/*
 * Checks the replacement of an installed bundle by a staged one, with both on one file system,
 * with the staged one on another, and when the swap cannot be done. Build 57 is the installed
 * bundle and 58 the staged one, so the marker file tells which tree ended up in place. Success is
 * nullopt and failure is the system's error text. The folder listing is compared too, because a
 * leftover working copy beside the bundle would otherwise go unnoticed.
 */
#include "MorvanelCore/Platform/BundleSwap.h"
#include "TestSupport/TestSupport.h"
#include "TestSupport/Unprivileged.h"
#include "TestSupport/ZipWriter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>

using namespace morvanel;
namespace fs = std::filesystem;

namespace {

// Directory iteration has no specified order, so the names are sorted before they are compared.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Looks beyond the marker at what a careless copy would lose: the executable's 0755, the read-only
// 0444 of locked.txt, and the link, which must still be a link and not a copy of its target.
void expectBuild(const fs::path& app, const std::string& build) {
    EXPECT_EQ(test::readFile(app / "Contents/Resources/marker.txt"), "build " + build + "\n");
    EXPECT_EQ(fs::status(app / "Contents/MacOS/Morvanel").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(app / "Contents/Resources/locked.txt").permissions(), fs::perms(0444));
    EXPECT_TRUE(fs::is_symlink(app / "Resources"));
}

} // namespace

TEST(BundleSwap, ExchangesOnOneFileSystemAndRemovesTheOldTree) {
    test::TempDir dir;
    test::writeAppBundle(dir / "Applications/Morvanel.app", "com.example", "57");
    test::writeAppBundle(dir / "Update/58/Morvanel.app", "com.example", "58");
    ASSERT_EQ(BundleSwap::replace(dir / "Applications/Morvanel.app", dir / "Update/58/Morvanel.app"), std::nullopt);
    expectBuild(dir / "Applications/Morvanel.app", "58");
    EXPECT_EQ(namesIn(dir / "Applications"), std::vector<std::string>{"Morvanel.app"});
    EXPECT_FALSE(fs::exists(dir / "Update/58/Morvanel.app"));
}

TEST(BundleSwap, StagesBesideTheBundleAcrossFileSystems) {
    test::TempDir dir;
    // A second file system: the shared-memory one, when it is not the temporary folder's.
    const fs::path shm = "/dev/shm";
    // The struct keyword is needed because a function is called stat as well.
    struct stat a {
    }, b{};
    // Differing device numbers are what make this a second file system. A plain rename cannot
    // cross between the two, so without them the test would not reach the case it is for.
    if (::stat(shm.c_str(), &a) != 0 || ::stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system to stage from";
    // mkdtemp writes the final name over the X characters, so it needs a buffer that can be
    // changed.
    std::string tmpl = (shm / "mvnl-swap-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(tmpl.data()));
    const fs::path other = tmpl;
    test::writeAppBundle(dir / "Applications/Morvanel.app", "com.example", "57");
    test::writeAppBundle(other / "Morvanel.app", "com.example", "58");
    const auto failure = BundleSwap::replace(dir / "Applications/Morvanel.app", other / "Morvanel.app");
    EXPECT_EQ(failure, std::nullopt);
    expectBuild(dir / "Applications/Morvanel.app", "58");
    EXPECT_EQ(namesIn(dir / "Applications"), std::vector<std::string>{"Morvanel.app"});
    EXPECT_FALSE(fs::exists(other / "Morvanel.app"));
    // This folder lies outside the TempDir and must be removed by hand. The checks above do not
    // end the test when they fail, so this line is still reached.
    fs::remove_all(other);
}

TEST(BundleSwap, FailureLeavesTheInstalledBundleAlone) {
    test::TempDir dir;
    test::writeAppBundle(dir / "Applications/Morvanel.app", "com.example", "57");
    // The staged copy deleted by hand.
    const auto missing = BundleSwap::replace(dir / "Applications/Morvanel.app", dir / "Update/58/Morvanel.app");
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, "No such file or directory");
    expectBuild(dir / "Applications/Morvanel.app", "57");
    EXPECT_EQ(namesIn(dir / "Applications"), std::vector<std::string>{"Morvanel.app"});

    // A read-only parent, for a user who may not write there.
    test::writeAppBundle(dir / "Update/58/Morvanel.app", "com.example", "58");
    test::Unprivileged::openToEveryone(dir.path());
    // The staged side is opened for writing, which leaves the Applications folder as the place
    // where permission is refused.
    fs::permissions(dir / "Update", fs::perms(0777));
    fs::permissions(dir / "Update/58", fs::perms(0777));
    const auto result = test::Unprivileged::run([&] {
        const auto failure = BundleSwap::replace(dir / "Applications/Morvanel.app", dir / "Update/58/Morvanel.app");
        return failure ? *failure : std::string("replaced");
    });
    MVNL_SKIP_OR_ASSERT_RAN(result);
    EXPECT_EQ(result.output, "Permission denied");
    expectBuild(dir / "Applications/Morvanel.app", "57");
    EXPECT_EQ(namesIn(dir / "Applications"), std::vector<std::string>{"Morvanel.app"});
    // A refused swap must keep the staged bundle as well as the installed one.
    EXPECT_TRUE(fs::exists(dir / "Update/58/Morvanel.app"));
}
