#include "MorvanelCore/Platform/ZipExtractor.h"
#include "TestSupport/TestSupport.h"
#include "TestSupport/ZipWriter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace morvanel;
using test::ZipEntry;
namespace fs = std::filesystem;

namespace {

mode_t modeOf(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

} // namespace

TEST(ZipExtractor, UnpacksModesAndLinks) {
    test::TempDir dir;
    test::writeAppBundle(dir / "src/Morvanel.app", "com.example", "58");
    test::writeZip(dir / "a.zip", test::zipEntriesOf(dir / "src/Morvanel.app"));
    fs::create_directory(dir / "out");
    ASSERT_EQ(ZipExtractor::extract(dir / "a.zip", dir / "out"), std::nullopt);
    const fs::path app = dir / "out/Morvanel.app";
    EXPECT_EQ(test::readFile(app / "Contents/Resources/marker.txt"), "build 58\n");
    EXPECT_EQ(modeOf(app / "Contents/MacOS/Morvanel"), 0755u);
    EXPECT_EQ(modeOf(app / "Contents/Resources/locked.txt"), 0444u);
    ASSERT_TRUE(fs::is_symlink(app / "Resources"));
    EXPECT_EQ(fs::read_symlink(app / "Resources"), "Contents/Resources");
    EXPECT_EQ(test::readFile(app / "Resources/marker.txt"), "build 58\n");
}

TEST(ZipExtractor, DropsSetIDBits) {
    test::TempDir dir;
    test::writeZip(dir / "a.zip", {{ZipEntry::Type::file, "x/tool", "#!/bin/sh\n", 06755}});
    ASSERT_EQ(ZipExtractor::extract(dir / "a.zip", dir.path()), std::nullopt);
    EXPECT_EQ(modeOf(dir / "x/tool"), 0755u);
}

TEST(ZipExtractor, RefusesWhatLeavesTheFolder) {
    struct Case {
        const char* name;
        std::vector<ZipEntry> entries;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"dot-dot entry", {{ZipEntry::Type::file, "Morvanel.app/../../escaped", "x"}}, "entry outside the folder"},
        {"leading dot-dot", {{ZipEntry::Type::file, "../escaped", "x"}}, "entry outside the folder"},
        {"absolute entry", {{ZipEntry::Type::file, "/tmp/escaped", "x"}}, "entry outside the folder"},
        {"absolute link", {{ZipEntry::Type::link, "Morvanel.app/out", "/etc"}}, "link leading out"},
        {"link up and out", {{ZipEntry::Type::link, "Morvanel.app/out", "../../x"}}, "link leading out"},
        {"file through a link",
         {{ZipEntry::Type::link, "Morvanel.app/in", "."}, {ZipEntry::Type::file, "Morvanel.app/in/f", "x"}},
         "entry through a link"},
        {"link through a link",
         {{ZipEntry::Type::link, "Morvanel.app/a", "."}, {ZipEntry::Type::link, "Morvanel.app/b", "a/../../.."}},
         "link leading out"},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        test::writeZip(dir / "a.zip", c.entries);
        fs::create_directory(dir / "out");
        const auto failure = ZipExtractor::extract(dir / "a.zip", dir / "out");
        ASSERT_TRUE(failure) << c.name;
        EXPECT_NE(failure->find(c.reason), std::string::npos) << c.name << ": " << *failure;
        EXPECT_FALSE(fs::exists(dir / "escaped")) << c.name;
        EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escaped")) << c.name;
    }
    // A link that stays inside is kept.
    test::TempDir dir;
    test::writeZip(dir / "a.zip", {{ZipEntry::Type::folder, "A.app/Contents/", "", 0755},
                                   {ZipEntry::Type::link, "A.app/Contents/up", "../Contents/./"}});
    EXPECT_EQ(ZipExtractor::extract(dir / "a.zip", dir.path()), std::nullopt);
    EXPECT_TRUE(fs::is_symlink(dir / "A.app/Contents/up"));
}

TEST(ZipExtractor, AMemberMustHoldWhatItDeclares) {
    // Past 256 KiB libarchive hands out data before it has seen the whole member; the disk writer takes no more
    // than the declared size.
    const std::string data(1 << 20, 'a');
    struct Case {
        const char* name;
        uint32_t declared;
        std::optional<std::string> reason;
    };
    const std::vector<Case> cases = {
        {"as declared", uint32_t(data.size()), std::nullopt},
        {"past its size", 10, "data past the entry's declared size: big"},
        {"short of its size", uint32_t(data.size() + 1), "can't read the entry's data: big"},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        test::writeFile(dir / "a.zip", test::zipWithDeclaredSize("big", data, c.declared));
        fs::create_directory(dir / "out");
        EXPECT_EQ(ZipExtractor::extract(dir / "a.zip", dir / "out"), c.reason) << c.name;
        if (!c.reason) EXPECT_EQ(test::readFile(dir / "out/big"), data) << c.name;
    }
}

TEST(ZipExtractor, RefusesWhatIsNotAZip) {
    test::TempDir dir;
    test::writeFile(dir / "a.zip", std::string(5000, 'x'));
    const auto failure = ZipExtractor::extract(dir / "a.zip", dir.path());
    ASSERT_TRUE(failure);
    EXPECT_EQ(ZipExtractor::extract(dir / "missing.zip", dir.path()).has_value(), true);
    test::writeFile(dir / "empty.zip", "");
    EXPECT_TRUE(ZipExtractor::extract(dir / "empty.zip", dir.path()));
}
