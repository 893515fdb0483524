/*
 * Puts FileProbe's questions about paths (does it exist, is it a link, what does it hold, how much
 * disk does it take, where does it really lie, does changing it need an administrator) to real
 * files in a temporary folder. Each test lays out its own tree and derives the expected sizes from
 * lstat, not from file lengths. The last test also sets owners and modes and asks from within
 * Unprivileged::run, because permission bits do not hold root back. Its answers return as one text
 * that is compared whole, so the order of the questions and of the expected lines must match.
 */
#include "MorvanelCore/Platform/FileProbe.h"
#include "TestSupport/TestSupport.h"
#include "TestSupport/Unprivileged.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace morvanel;
namespace fs = std::filesystem;
using ::testing::UnorderedElementsAre;

namespace {

// st_blocks counts units of 512 bytes whatever the file system's own block size is: a file of
// 10000 bytes on 4 KiB blocks has 24 of them, 12288 bytes. lstat measures a link itself, and a
// failure gives -1, which no real size equals.
int64_t blocksOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_blocks) * 512 : -1;
}

// Folder entries come in no fixed order, so they are sorted before being joined into one
// comparable line: "b" and "a" give "a,b".
std::string sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
}

} // namespace

TEST(FileProbe, TellsLinksFoldersAndMissingItemsApart) {
    test::TempDir dir;
    fs::create_directories(dir / "folder");
    test::writeFile(dir / "file", "x");
    fs::create_directory_symlink(dir / "folder", dir / "folder-link");
    // Nothing named "deleted" is ever created, so this link leads nowhere from the start.
    fs::create_symlink(dir / "deleted", dir / "dangling");

    struct Case {
        const char* name;
        // All three describe the item itself and do not follow a link: a dangling link exists, and
        // a link to a folder is not a real directory.
        bool exists, isSymlink, isRealDirectory;
        const char* target; ///< below dir; nullptr when it cannot be resolved
    };
    // The last path goes through a regular file as if it were a folder. The system reports that
    // with a different error than a missing name, yet the answers must be the same.
    const Case cases[] = {
        {"folder", true, false, true, "folder"},      {"file", true, false, false, "file"},
        {"folder-link", true, true, false, "folder"}, {"dangling", true, true, false, nullptr},
        {"missing", false, false, false, nullptr},    {"file/below-a-file", false, false, false, nullptr},
    };
    for (const auto& c : cases) {
        const std::string path = (dir / c.name).string();
        EXPECT_EQ(FileProbe::exists(path), c.exists) << c.name;
        EXPECT_EQ(FileProbe::isSymlink(path), c.isSymlink) << c.name;
        EXPECT_EQ(FileProbe::isRealDirectory(path), c.isRealDirectory) << c.name;
        // The expected path is built from dir as it stands, so this holds only while the temporary
        // folder's own path contains no links.
        if (c.target)
            EXPECT_EQ(FileProbe::resolvedTarget(path), (dir / c.target).string()) << c.name;
        else
            EXPECT_EQ(FileProbe::resolvedTarget(path), std::nullopt) << c.name;
    }
    // The canonical form: dots and repeated slashes gone.
    EXPECT_EQ(FileProbe::resolvedTarget((dir / "folder/./..//folder-link/").string()), (dir / "folder").string());
}

// The plain listing answers any failure with an empty list; listingOrDenied additionally tells
// whether reading was refused.
TEST(FileProbe, ListsEveryNameOrNothing) {
    test::TempDir dir;
    // The folder is not created beforehand, so the tree depends on writeFile making the missing
    // parents.
    test::writeFile(dir / "folder/Visible.vst3/Contents/x", "x");
    test::writeFile(dir / "folder/.hidden", "");
    fs::create_symlink(dir / "nowhere", dir / "folder/dangling");
    fs::create_directory_symlink(dir / "folder", dir / "folder-link");
    test::writeFile(dir / "file", "x");

    EXPECT_THAT(FileProbe::listing((dir / "folder").string()),
                UnorderedElementsAre("Visible.vst3", ".hidden", "dangling"));
    // A link to a folder is listed through.
    EXPECT_THAT(FileProbe::listing((dir / "folder-link").string()),
                UnorderedElementsAre("Visible.vst3", ".hidden", "dangling"));
    // These empty results look just like that of an empty folder. A caller that has to know the
    // difference needs listingOrDenied.
    EXPECT_TRUE(FileProbe::listing((dir / "missing").string()).empty());
    EXPECT_TRUE(FileProbe::listing((dir / "file").string()).empty());
    EXPECT_TRUE(FileProbe::listing("").empty());

    // Failures other than a refused read are not "denied".
    for (const char* name : {"missing", "file", "folder/dangling"}) {
        // A default Listing has no entries and is not denied, so the comparison covers both at
        // once.
        const auto result = FileProbe::listingOrDenied((dir / name).string());
        EXPECT_EQ(result, FileProbe::Listing{}) << name;
    }
    // The three are Visible.vst3, .hidden and dangling. What lies deeper, such as Contents/x, does
    // not count.
    EXPECT_EQ(FileProbe::listingOrDenied((dir / "folder").string()).entries.size(), 3u);
}

TEST(FileProbe, AllocatedSizeCountsRegularFilesBelowAFolderOnly) {
    test::TempDir dir;
    // At 3 << 20 = 3145728 bytes this file outweighs everything else in the tree, so a link that
    // was wrongly followed would show clearly in the sum.
    const std::string big(3 << 20, 'b');
    test::writeFile(dir / "elsewhere/big.bin", big);
    test::writeFile(dir / "Synth.vst3/Contents/MacOS/Synth", std::string(10000, 's'));
    test::writeFile(dir / "Synth.vst3/Contents/.hidden", std::string(5000, 'h'));
    test::writeFile(dir / "Synth.vst3/Contents/Resources/Deep/preset", std::string(100, 'p'));
    // The empty folder, the three links and the FIFO must add nothing. Folders have blocks of
    // their own on many file systems, and those are left out as well.
    fs::create_directories(dir / "Synth.vst3/Contents/Empty");
    fs::create_symlink(dir / "elsewhere/big.bin", dir / "Synth.vst3/Contents/big-link");
    fs::create_directory_symlink(dir / "elsewhere", dir / "Synth.vst3/Contents/linked-folder");
    fs::create_symlink(dir / "gone", dir / "Synth.vst3/dangling");
    ASSERT_EQ(::mkfifo((dir / "Synth.vst3/Contents/pipe").c_str(), 0644), 0);

    // Exactly the three regular files below the bundle, the hidden one and the deeply nested one
    // included.
    const int64_t expected = blocksOf(dir / "Synth.vst3/Contents/MacOS/Synth") +
                             blocksOf(dir / "Synth.vst3/Contents/.hidden") +
                             blocksOf(dir / "Synth.vst3/Contents/Resources/Deep/preset");
    // The "less than" checks further down mean something only if the large file really occupies
    // its full length on disk, which a compressing file system would not guarantee.
    ASSERT_GE(blocksOf(dir / "elsewhere/big.bin"), int64_t(big.size()));
    EXPECT_EQ(FileProbe::allocatedSize((dir / "Synth.vst3").string()), expected);

    // A file alone: its blocks on disk, not its length.
    EXPECT_EQ(FileProbe::allocatedSize((dir / "Synth.vst3/Contents/Resources/Deep/preset").string()),
              blocksOf(dir / "Synth.vst3/Contents/Resources/Deep/preset"));
    EXPECT_EQ(FileProbe::allocatedSize((dir / "elsewhere/big.bin").string()), blocksOf(dir / "elsewhere/big.bin"));
    // A link is measured itself, never its target.
    EXPECT_LT(FileProbe::allocatedSize((dir / "Synth.vst3/Contents/big-link").string()), int64_t(big.size()));
    EXPECT_LT(FileProbe::allocatedSize((dir / "Synth.vst3/Contents/linked-folder").string()), int64_t(big.size()));
    EXPECT_EQ(FileProbe::allocatedSize((dir / "missing").string()), 0);
    EXPECT_EQ(FileProbe::allocatedSize(""), 0);
    // A NUL byte names nothing: the text before it is a folder, whose every path below would name it again.
    const std::string nul = (dir / "Synth.vst3").string() + std::string("\0/x", 3);
    EXPECT_EQ(FileProbe::allocatedSize(nul), 0);
    // The text before the NUL names an existing folder, so a check that handed the string to a C
    // call, which stops at the NUL, would answer true.
    EXPECT_FALSE(FileProbe::exists(nul));
    EXPECT_TRUE(FileProbe::listing(nul).empty());
}

TEST(FileProbe, PhysicalPathResolvesTheFolderButNotTheItem) {
    test::TempDir dir;
    test::writeFile(dir / "real/Synth.vst3", "x");
    fs::create_directory_symlink(dir / "real", dir / "linked");
    // This link lies beside its target in the real folder. Resolving the whole path would yield
    // Synth.vst3, so it shows whether the last name was left alone.
    fs::create_symlink(dir / "real/Synth.vst3", dir / "real/Alias.vst3");

    EXPECT_EQ(FileProbe::physicalPath((dir / "linked/Synth.vst3").string()), (dir / "real/Synth.vst3").string());
    // A link keeps its own name; a missing item in a real folder is still placed.
    EXPECT_EQ(FileProbe::physicalPath((dir / "linked/Alias.vst3").string()), (dir / "real/Alias.vst3").string());
    // Only the folder has to exist: "linked" becomes "real" and the missing name is appended
    // unchanged.
    EXPECT_EQ(FileProbe::physicalPath((dir / "linked/Gone.vst3").string()), (dir / "real/Gone.vst3").string());
    // The folder link itself is not followed.
    EXPECT_EQ(FileProbe::physicalPath((dir / "linked").string()), (dir / "linked").string());
    // No folder to resolve: unchanged.
    for (const std::string& path : {(dir / "missing/Synth.vst3").string(), std::string("relative.vst3"), std::string()})
        EXPECT_EQ(FileProbe::physicalPath(path), path);
    // The root has no parent folder and no last name to put back, so it must come out as itself.
    EXPECT_EQ(FileProbe::physicalPath("/"), "/");
}

// The file belongs to the user running the test, in a folder that user may write to, so the owner
// is the only thing that differs between the first three answers.
TEST(FileProbe, NeedsAdminComparesTheOwnerWithTheGivenUser) {
    test::TempDir dir;
    test::writeFile(dir / "mine", "x");
    const auto me = static_cast<uint32_t>(::getuid());
    EXPECT_FALSE(FileProbe::needsAdmin((dir / "mine").string(), me));
    EXPECT_FALSE(FileProbe::needsAdmin((dir / "mine").string()));
    // Any id other than the owner's will do, and no such account has to exist, because ids are
    // only compared. For root, me + 1 is 1.
    EXPECT_TRUE(FileProbe::needsAdmin((dir / "mine").string(), me + 1));
    // A vanished item never needs rights, whoever asks.
    EXPECT_FALSE(FileProbe::needsAdmin((dir / "missing").string(), me + 1));
}

// The permission cases, seen by a user without root's rights.
TEST(FileProbe, AnswersAsAnUnprivilegedUser) {
    test::TempDir dir;
    // Without this the unprivileged user could already be stopped at the temporary folder, and the
    // modes set below would not be what is tested.
    test::Unprivileged::openToEveryone(dir.path());
    const uid_t checkUser = test::Unprivileged::checkUser();
    const bool root = ::geteuid() == 0;
    // Only root may give files away. A plain user runs the checks as themselves and owns
    // everything already, so nothing needs to be done then. lchown is needed for the dangling
    // link: chown would follow it and fail.
    auto handOver = [&](const fs::path& p) {
        if (root) {
            ASSERT_EQ(::lchown(p.c_str(), checkUser, test::Unprivileged::groupID), 0) << p;
        }
    };

    // A folder everyone may write to, with items of the user's own and one of someone else.
    fs::create_directories(dir / "open/own-folder");
    fs::create_directories(dir / "open/read-only-folder/inside");
    test::writeFile(dir / "open/own-file", "x");
    test::writeFile(dir / "open/foreign-file", "x");
    fs::create_symlink(dir / "open/gone", dir / "open/dangling");
    // The target folder is created only with the next line, which is fine because a link stores
    // just the path.
    fs::create_directory_symlink(dir / "real", dir / "open/linked");
    test::writeFile(dir / "real/Synth.vst3", "x");
    // foreign-file is left out on purpose: it keeps the owner who created it.
    for (const char* p : {"open/own-folder", "open/read-only-folder", "open/own-file", "open/dangling"})
        handOver(dir / p);
    // Modes are tightened only after the content is in place, since a plain user could not create
    // anything in these folders afterwards. This one gets 0777, so the folder itself never stands
    // in the way.
    fs::permissions(dir / "open", fs::perms::all);
    // Mode 0505: owner and others may list and enter but not write, so the folder belongs to the
    // user and still cannot be changed without help.
    fs::permissions(dir / "open/read-only-folder",
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
    // A folder the user may read but not write to.
    test::writeFile(dir / "locked/file", "x");
    fs::permissions(dir / "locked",
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
    // A folder the user may not read, holding a large file and a folder.
    test::writeFile(dir / "unreadable/sub/big", std::string(1 << 20, 'u'));
    fs::permissions(dir / "unreadable", fs::perms::none);
    // A plug-in whose folder holds a link to a large file and a folder the user may not read.
    test::writeFile(dir / "large.bin", std::string(4 << 20, 'l'));
    test::writeFile(dir / "Sized.vst3/Contents/small", std::string(100, 's'));
    test::writeFile(dir / "Sized.vst3/Contents/Private/big", std::string(1 << 20, 'p'));
    // The 1 MiB file inside must drop out of the plug-in's size, because its folder can no longer
    // be entered.
    fs::permissions(dir / "Sized.vst3/Contents/Private", fs::perms::none);
    fs::create_symlink(dir / "large.bin", dir / "Sized.vst3/Contents/large-link");

    // As root the file stays root's; a test run by a plain user cannot give a file away and expects false.
    struct stat foreign {};
    ASSERT_EQ(::lstat((dir / "open/foreign-file").c_str(), &foreign), 0);
    // Becomes the expected needsAdmin answer for foreign-file below, which makes the same test
    // right for root and for a plain user.
    const bool foreignOwner = foreign.st_uid != checkUser;
    if (root) {
        EXPECT_TRUE(foreignOwner);
    }

    const auto d = [&](const char* rel) { return (dir / rel).string(); };
    // Only text comes back from the run, so each answer is written as a "what = value" line. A
    // wrong answer then shows up by name when the texts are compared.
    const auto result = test::Unprivileged::run([&] {
        std::string out;
        auto line = [&](const char* what, const auto& value) { out += fmt::format("{} = {}\n", what, value); };
        line("needsAdmin missing in writable folder", FileProbe::needsAdmin(d("open/missing")));
        line("needsAdmin own file", FileProbe::needsAdmin(d("open/own-file")));
        line("needsAdmin foreign file", FileProbe::needsAdmin(d("open/foreign-file")));
        line("needsAdmin own folder", FileProbe::needsAdmin(d("open/own-folder")));
        // The parent folder is writable and the owner matches, yet the answer is true: a folder
        // must itself be writable by the user. The item inside is held back by the same missing
        // right.
        line("needsAdmin own read-only folder", FileProbe::needsAdmin(d("open/read-only-folder")));
        line("needsAdmin in own read-only folder", FileProbe::needsAdmin(d("open/read-only-folder/inside")));
        // The owner is that of the link itself; there is no target to ask.
        line("needsAdmin own dangling link", FileProbe::needsAdmin(d("open/dangling")));
        line("needsAdmin file in locked folder", FileProbe::needsAdmin(d("locked/file")));
        // A missing item is judged by its folder: false in the writable one above, true in this
        // one.
        line("needsAdmin missing in locked folder", FileProbe::needsAdmin(d("locked/missing")));
        line("needsAdmin in unreadable folder", FileProbe::needsAdmin(d("unreadable/sub")));
        const auto unreadable = FileProbe::listingOrDenied(d("unreadable"));
        // Separates "refused" (0, true) from "not there" (0, false), which have the same empty
        // list.
        line("unreadable: entries, denied", fmt::format("{}, {}", unreadable.entries.size(), unreadable.denied));
        const auto missing = FileProbe::listingOrDenied(d("open/missing"));
        line("missing: entries, denied", fmt::format("{}, {}", missing.entries.size(), missing.denied));
        const auto inside = FileProbe::listingOrDenied(d("unreadable/sub"));
        line("inside unreadable: entries, denied", fmt::format("{}, {}", inside.entries.size(), inside.denied));
        line("listing locked", sorted(FileProbe::listing(d("locked"))));
        line("dangling exists", FileProbe::exists(d("open/dangling")));
        line("dangling resolves", FileProbe::resolvedTarget(d("open/dangling")).has_value());
        // The item is there, but its folder may not be searched, so this user cannot learn that
        // and the answer is false.
        line("exists inside unreadable", FileProbe::exists(d("unreadable/sub")));
        line("physical through link", FileProbe::physicalPath(d("open/linked/Synth.vst3")));
        // The containing folder cannot be resolved, so the path comes back unchanged, as for a
        // missing folder.
        line("physical inside unreadable", FileProbe::physicalPath(d("unreadable/sub/big")));
        // Just the small file remains: the private folder is skipped without failing the whole
        // sum, and the link's 4 MiB target is not counted.
        line("size of plug-in", FileProbe::allocatedSize(d("Sized.vst3")));
        line("size of unreadable folder", FileProbe::allocatedSize(d("unreadable")));
        return out;
    });
    MVNL_SKIP_OR_ASSERT_RAN(result);

    // The four placeholders are filled in order by the foreign owner's answer, the two physical
    // paths and the blocks of the small file. That size is measured here, outside the unprivileged
    // run.
    const std::string expected = fmt::format("needsAdmin missing in writable folder = false\n"
                                             "needsAdmin own file = false\n"
                                             "needsAdmin foreign file = {}\n"
                                             "needsAdmin own folder = false\n"
                                             "needsAdmin own read-only folder = true\n"
                                             "needsAdmin in own read-only folder = true\n"
                                             "needsAdmin own dangling link = false\n"
                                             "needsAdmin file in locked folder = true\n"
                                             "needsAdmin missing in locked folder = true\n"
                                             "needsAdmin in unreadable folder = true\n"
                                             "unreadable: entries, denied = 0, true\n"
                                             "missing: entries, denied = 0, false\n"
                                             "inside unreadable: entries, denied = 0, true\n"
                                             "listing locked = file\n"
                                             "dangling exists = true\n"
                                             "dangling resolves = false\n"
                                             "exists inside unreadable = false\n"
                                             "physical through link = {}\n"
                                             "physical inside unreadable = {}\n"
                                             "size of plug-in = {}\n"
                                             "size of unreadable folder = 0\n",
                                             foreignOwner, d("real/Synth.vst3"), d("unreadable/sub/big"),
                                             blocksOf(dir / "Sized.vst3/Contents/small"));
    EXPECT_EQ(result.output, expected);
}
