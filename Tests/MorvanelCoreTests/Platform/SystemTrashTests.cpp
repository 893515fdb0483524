#include "MorvanelCore/Platform/SystemTrash.h"
#include "TestSupport/TestSupport.h"
#include "TestSupport/Unprivileged.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

using namespace morvanel;
namespace fs = std::filesystem;
using morvanel::test::present;

namespace {

size_t entries(const fs::path& folder) {
    std::error_code ec;
    size_t count = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++count;
    return count;
}

/// The parts of an info file, or an empty path when its form is wrong.
std::string recordedPath(const std::string& info) {
    static const std::regex form(
        "\\[Trash Info\\]\nPath=([^\n]*)\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");
    std::smatch match;
    return std::regex_match(info, match, form) ? match[1].str() : std::string();
}

/// Runs `trash` in a child as an unprivileged user and returns the error number it threw ("0" when it moved).
test::ChildResult trashAsNobody(const std::string& trashFolder, const std::string& item) {
    return test::Unprivileged::run([=] {
        try {
            SystemTrash(trashFolder).trash(item);
            return std::string("0");
        } catch (const std::system_error& e) {
            return std::to_string(e.code().value()) + (e.code().category() == std::generic_category() ? "" : "?");
        }
    });
}

} // namespace

TEST(SystemTrash, MovesFilesFoldersLinksAndOddNamesWithTheirRecords) {
    test::TempDir dir;
    const fs::path trash = dir / "home/.local/share/Trash";
    test::writeFile(dir / "items/Synth.vst3/Contents/x", "x");
    test::writeFile(dir / "items/notes 100%.txt", "n");
    fs::create_symlink(dir / "items/nowhere", dir / "items/dangling");
    test::writeFile(dir / "items/line\nfeed", "y");

    SystemTrash backend(trash.string());
    const struct {
        const char* name;
        const char* escapedName;
    } cases[] = {
        {"Synth.vst3", "Synth.vst3"},
        {"notes 100%.txt", "notes%20100%25.txt"},
        {"dangling", "dangling"},
        {"line\nfeed", "line%0Afeed"},
    };
    for (const auto& c : cases) {
        const fs::path item = dir / "items" / c.name;
        const std::string moved = backend.trash(item.string());
        EXPECT_EQ(moved, (trash / "files" / c.name).string());
        EXPECT_FALSE(present(item)) << c.name;
        EXPECT_TRUE(present(moved)) << c.name;
        const std::string info = test::readFile(trash / "info" / (std::string(c.name) + ".trashinfo"));
        EXPECT_EQ(recordedPath(info), SystemTrash::escapedPath((dir / "items").string()) + "/" + c.escapedName) << info;
    }
    EXPECT_TRUE(fs::is_symlink(trash / "files/dangling"));
    EXPECT_TRUE(fs::is_regular_file(trash / "files/Synth.vst3/Contents/x"));
    EXPECT_EQ(SystemTrash::escapedPath("/a b/\xC3\xBC%~_-./"), "/a%20b/%C3%BC%25~_-./");
}

TEST(SystemTrash, RecordsThePlaceAnItemStandsInForAndRefusesANulByte) {
    test::TempDir dir;
    const fs::path trash = dir / "Trash";
    SystemTrash backend(trash.string());
    test::writeFile(dir / "staging/0/Synth.vst3/Contents/x", "x");
    const std::string moved =
        backend.trashAs((dir / "staging/0/Synth.vst3").string(), (dir / "Plug-Ins/Synth.vst3").string());
    EXPECT_EQ(moved, (trash / "files/Synth.vst3").string());
    EXPECT_EQ(recordedPath(test::readFile(trash / "info/Synth.vst3.trashinfo")),
              SystemTrash::escapedPath((dir / "Plug-Ins/Synth.vst3").string()));

    // The text before a NUL byte names the folder "a", which stays where it is.
    test::writeFile(dir / "a/file", "x");
    const std::string nul = (dir / "a").string() + std::string("\0/file", 6);
    for (const auto& [path, original] : {std::pair{nul, nul}, {(dir / "a/file").string(), nul}}) {
        try {
            backend.trashAs(path, original);
            ADD_FAILURE() << "a path holding a NUL byte was moved";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), EINVAL);
        }
    }
    EXPECT_THROW(backend.trash(nul), std::system_error);
    EXPECT_TRUE(present(dir / "a/file"));
    EXPECT_EQ(entries(trash / "info"), 1u);
}

TEST(SystemTrash, GivesTwoItemsOfOneNameTheirOwnNames) {
    test::TempDir dir;
    const fs::path trash = dir / "Trash";
    SystemTrash backend(trash.string());
    std::vector<std::string> moved;
    for (const char* folder : {"a", "b", "c"}) {
        test::writeFile(dir / folder / "Synth.vst3", folder);
        moved.push_back(backend.trash((dir / folder / "Synth.vst3").string()));
    }
    test::writeFile(dir / "d/README", "d");
    test::writeFile(dir / "e/README", "e");
    moved.push_back(backend.trash((dir / "d/README").string()));
    moved.push_back(backend.trash((dir / "e/README").string()));

    const std::vector<std::string> expected = {"Synth.vst3", "Synth 2.vst3", "Synth 3.vst3", "README", "README 2"};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(moved[i], (trash / "files" / expected[i]).string());
        EXPECT_TRUE(present(trash / "info" / (expected[i] + ".trashinfo"))) << expected[i];
    }
    EXPECT_EQ(test::readFile(trash / "files/Synth 2.vst3"), "b");
    EXPECT_EQ(recordedPath(test::readFile(trash / "info/Synth 3.vst3.trashinfo")),
              SystemTrash::escapedPath((dir / "c/Synth.vst3").string()));
}

TEST(SystemTrash, AFailedMoveLeavesNoRecord) {
    test::TempDir dir;
    test::writeFile(dir / "items/file", "x");
    const fs::path trash = dir / "Trash";
    SystemTrash backend(trash.string());

    // A missing item reports its error and reserves nothing.
    try {
        backend.trash((dir / "items/missing").string());
        ADD_FAILURE() << "a missing item was moved";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
    }
    EXPECT_EQ(entries(trash / "info"), 0u);

    // The rest needs a user whom the permissions stop.
    test::Unprivileged::openToEveryone(dir.path());
    fs::permissions(dir / "items", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(trash / "files");
    fs::create_directories(trash / "info");
    const auto everyone = fs::perms::all;

    // The trash may be written, the item's folder may not: the move is refused with EACCES, the reserved record
    // is removed again.
    for (const auto& folder : {trash, trash / "files", trash / "info"}) fs::permissions(folder, everyone);
    const auto refused = trashAsNobody(trash.string(), (dir / "items/file").string());
    MVNL_SKIP_OR_ASSERT_RAN(refused);
    EXPECT_EQ(refused.output, "13");
    EXPECT_EQ(entries(trash / "info"), 0u);
    EXPECT_TRUE(present(dir / "items/file"));

    // A trash whose files folder may not be written: the record is reserved and removed again.
    test::writeFile(dir / "mine/file", "x");
    fs::permissions(dir / "mine", everyone);
    fs::permissions(trash / "files", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(trashAsNobody(trash.string(), (dir / "mine/file").string()).output, "13");
    EXPECT_EQ(entries(trash / "info"), 0u);

    // A trash that may not be written at all.
    fs::permissions(trash / "info", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(trashAsNobody(trash.string(), (dir / "mine/file").string()).output, "13");
    EXPECT_EQ(entries(trash / "info"), 0u);
    EXPECT_TRUE(present(dir / "mine/file"));
}

TEST(SystemTrash, ForgetsTheRecordOfAnItemThatLeft) {
    test::TempDir dir;
    const fs::path trash = dir / "Trash";
    SystemTrash backend(trash.string());
    test::writeFile(dir / "a/file", "x");
    const std::string moved = backend.trash((dir / "a/file").string());

    backend.forget(moved); // still in the trash: the record stays
    EXPECT_TRUE(present(trash / "info/file.trashinfo"));
    fs::rename(moved, dir / "a/file");
    backend.forget(moved);
    EXPECT_FALSE(present(trash / "info/file.trashinfo"));
    backend.forget((dir / "a/file").string()); // not in a trash: nothing happens
    EXPECT_TRUE(present(dir / "a/file"));
    // Folders merely named like a trash's, or like the trash of another file system away from its top, keep
    // their files.
    for (const fs::path& lookalike : {dir / "box", dir / ("box/.Trash-" + std::to_string(::getuid()))}) {
        test::writeFile(lookalike / "info/file.trashinfo", "x");
        fs::create_directories(lookalike / "files");
        backend.forget((lookalike / "files/file").string());
        EXPECT_TRUE(present(lookalike / "info/file.trashinfo")) << lookalike;
    }
}

TEST(SystemTrash, UsesTheTrashOfAnotherFileSystemAtItsTop) {
    // Needs a second file system the test may write at the top of; the shared memory folder usually is one.
    const fs::path other = "/dev/shm";
    struct stat otherStat {
    }, tmpStat{};
    test::TempDir dir;
    if (::stat(other.c_str(), &otherStat) != 0 || ::stat(dir.path().c_str(), &tmpStat) != 0 ||
        otherStat.st_dev == tmpStat.st_dev || ::access(other.c_str(), W_OK) != 0)
        GTEST_SKIP() << "no second writable file system";
    const fs::path ownTrash = other / (".Trash-" + std::to_string(::getuid()));
    const bool hadTrash = present(ownTrash);
    char name[] = "/dev/shm/mvnl-trash-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const fs::path item = fs::path(name) / "Synth.clap";
    test::writeFile(item, "x");

    SystemTrash backend((dir / "Trash").string());
    std::error_code ec;
    std::string moved;
    EXPECT_NO_THROW(moved = backend.trash(item.string()));
    const fs::path info = ownTrash / "info" / (fs::path(moved).filename().string() + ".trashinfo");
    EXPECT_EQ(fs::path(moved).parent_path(), ownTrash / "files");
    EXPECT_EQ(recordedPath(test::readFile(info)),
              SystemTrash::escapedPath(fs::path(name).filename().string()) + "/Synth.clap"); // relative to the top
    // An item standing in for one elsewhere records that place: relative when it lies below the top, else whole.
    const fs::path standIn = fs::path(name) / "staging/Synth.clap";
    for (const auto& [original, recorded] :
         {std::pair{item.string(), SystemTrash::escapedPath(fs::path(name).filename().string()) + "/Synth.clap"},
          {(dir / "Synth.clap").string(), SystemTrash::escapedPath((dir / "Synth.clap").string())}}) {
        test::writeFile(standIn, "x");
        const std::string again = backend.trashAs(standIn.string(), original);
        const fs::path againInfo = ownTrash / "info" / (fs::path(again).filename().string() + ".trashinfo");
        EXPECT_EQ(recordedPath(test::readFile(againInfo)), recorded);
        fs::remove(again, ec);
        fs::remove(againInfo, ec);
    }
    fs::remove(moved, ec);
    fs::remove(info, ec);
    fs::remove_all(name, ec);
    if (!hadTrash) fs::remove_all(ownTrash, ec);
}
