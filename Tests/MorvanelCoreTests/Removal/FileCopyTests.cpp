#include "MorvanelCore/Removal/FileCopy.h"

#include "MorvanelCore/Removal/ReductionError.h"
#include "TestSupport/SmallFileSystem.h"
#include "TestSupport/TestSupport.h"
#include "TestSupport/Unprivileged.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace morvanel;
namespace fs = std::filesystem;
using morvanel::test::present;

namespace {

constexpr uid_t kOtherUser = test::Unprivileged::userID;
constexpr gid_t kOtherGroup = test::Unprivileged::groupID;
/// Where the second piece of data of the sparse file lies: everything before it but its first bytes is a hole.
constexpr off_t kHole = 8 << 20;

struct stat statusOf(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("nothing at " + path.string());
    return st;
}

mode_t modeOf(const fs::path& path) {
    return statusOf(path).st_mode & 07777;
}

void check(bool done, const std::string& what) {
    if (!done) throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::optional<std::string> attributeOf(const fs::path& path, const std::string& name) {
    char value[256];
    const ssize_t n = ::lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    if (n < 0) return std::nullopt;
    return std::string(value, size_t(n));
}

void setAttribute(const fs::path& path, const std::string& name, const std::string& value) {
    check(::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0, "setting " + name);
}

/// Why the file system of `folder` keeps no attributes of the user's namespace; nullopt when it keeps them.
std::optional<std::string> withoutUserAttributes(const fs::path& folder) {
    const fs::path probe = folder / ".attribute-probe";
    test::writeFile(probe, "");
    const bool kept = ::setxattr(probe.c_str(), "user.mvnl.probe", "1", 1, 0) == 0;
    const int error = errno;
    fs::remove(probe);
    if (kept) return std::nullopt;
    return fmt::format("{} keeps no user attributes ({}; a tmpfs keeps them from Linux 6.6 on)", folder.string(),
                       std::strerror(error));
}

/// Runs `read` on `path`, the owner lending itself `rights` first when the process may not do `access` on it.
template <typename Read>
auto withRights(const fs::path& path, int access, mode_t rights, const Read& read) {
    const mode_t mode = modeOf(path);
    const bool lend = ::access(path.c_str(), access) != 0;
    if (lend) ::chmod(path.c_str(), mode | rights);
    auto result = read();
    if (lend) ::chmod(path.c_str(), mode);
    return result;
}

std::string contentOf(const fs::path& file) {
    return withRights(file, R_OK, S_IRUSR, [&] { return test::readFile(file); });
}

/// Every item at and below `root` (as "."), with what a copy keeps of it: kind, permissions, owner, modification
/// date, and a file's bytes or a link's target. Read as its owner where nobody may read it.
std::map<std::string, std::string> shapeOf(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::function<void(const fs::path&)> visit = [&](const fs::path& path) {
        const struct stat st = statusOf(path);
        std::string what = fmt::format("type {:o} mode {:o} owner {}:{} modified {}.{}", st.st_mode & S_IFMT,
                                       st.st_mode & 07777, st.st_uid, st.st_gid, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        if (S_ISREG(st.st_mode)) {
            const std::string bytes = contentOf(path);
            what += bytes.size() <= 64
                        ? " bytes " + bytes
                        : fmt::format(" {} bytes of hash {}", bytes.size(), std::hash<std::string>()(bytes));
        }
        if (S_ISLNK(st.st_mode)) what += " target " + fs::read_symlink(path).string();
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) what += fmt::format(" device {}", st.st_rdev);
        out[path.lexically_relative(root).string()] = what;
        if (!S_ISDIR(st.st_mode)) return;
        const auto names = withRights(path, R_OK | X_OK, S_IRUSR | S_IXUSR, [&] {
            std::vector<fs::path> entries;
            for (const auto& entry : fs::directory_iterator(path)) entries.push_back(entry.path());
            return entries;
        });
        withRights(path, X_OK, S_IXUSR, [&] {
            for (const auto& entry : names) visit(entry);
            return 0;
        });
    };
    visit(root);
    return out;
}

/// Gives everything at and below `root` to the unprivileged test user.
void giveAway(const fs::path& root) {
    check(::lchown(root.c_str(), kOtherUser, kOtherGroup) == 0, "giving away " + root.string());
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        check(::lchown(it->path().c_str(), kOtherUser, kOtherGroup) == 0, "giving away " + it->path().string());
}

/// What a test item holds besides what every one holds, and why not.
struct Item {
    fs::path path;
    bool asRoot = false;                     ///< built by root, with what only root may make
    std::optional<std::string> noAttributes; ///< why it has no attributes of the user's namespace
    std::optional<std::string> noHole;       ///< why its sparse file has no hole
    std::optional<std::string> noDevice;     ///< why it has no device file
};

/// A plug-in bundle with one of each thing a careful copy keeps: attributes of the user's namespace on a file and
/// a folder (unless `noAttributes`), two names of one file and a name shared with a file beside the bundle, a
/// sparse file, a FIFO, a socket, a link, a file and a folder with a file inside that nobody may read or enter,
/// and each item with a date of its own. `asRoot` (the process must be root): also a device file, attributes of
/// root's namespace on a file and on the link itself, and a file of another user.
Item buildItem(const fs::path& path, bool asRoot, std::optional<std::string> noAttributes) {
    Item item{path, asRoot, std::move(noAttributes)};
    test::writeFile(path / "Contents/Info.plist", "<plist/>");
    test::writeFile(path / "Contents/Resources/preset.txt", "gain = 1\n");
    test::writeFile(path / "Contents/MacOS/Synth", "code");
    fs::create_directories(path / "Contents/Helpers");
    fs::create_hard_link(path / "Contents/MacOS/Synth", path / "Contents/Helpers/Synth");
    test::writeFile(path.parent_path() / "outside.txt", "also outside");
    fs::create_hard_link(path.parent_path() / "outside.txt", path / "Contents/Resources/shared.txt");
    const fs::path sparse = path / "Contents/Resources/samples.bin";
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    check(fd >= 0 && ::pwrite(fd, "head", 4, 0) == 4 && ::pwrite(fd, "tail", 4, kHole) == 4,
          "writing " + sparse.string());
    ::close(fd);
    if (statusOf(sparse).st_blocks * 512 >= kHole) item.noHole = "the source's file system keeps no holes";
    check(::mkfifo((path / "Contents/pipe").c_str(), 0640) == 0, "mkfifo");
    check(::mknod((path / "Contents/socket").c_str(), S_IFSOCK | 0751, 0) == 0, "mknod of a socket");
    fs::create_symlink("MacOS/Synth", path / "Contents/link");
    test::writeFile(path / "Contents/Locked/inside.txt", "locked in");
    test::writeFile(path / "Contents/secret.txt", "nobody reads this");
    if (!item.noAttributes) {
        setAttribute(path / "Contents/Resources/preset.txt", "user.mvnl.origin", "https://example.com/synth");
        setAttribute(path / "Contents/Resources", "user.mvnl.folder", "presets");
    }
    if (item.asRoot) {
        if (::mknod((path / "Contents/null").c_str(), S_IFCHR | 0620, ::makedev(1, 3)) != 0)
            item.noDevice = std::string("root cannot make a device here: ") + std::strerror(errno);
        setAttribute(path / "Contents/Info.plist", "trusted.mvnl.origin", "system");
        setAttribute(path / "Contents/link", "trusted.mvnl.link", "its own");
        test::writeFile(path / "Contents/Resources/theirs.txt", "another user's");
        check(::chown((path / "Contents/Resources/theirs.txt").c_str(), kOtherUser, kOtherGroup) == 0, "chown");
    } else {
        item.noDevice = "only root makes device files";
    }
    // Each item its own date, the deepest first (a folder's changes with its contents); then the rights taken.
    std::vector<fs::path> all{path};
    for (auto it = fs::recursive_directory_iterator(path); it != fs::recursive_directory_iterator(); ++it)
        all.push_back(it->path());
    for (size_t i = all.size(); i-- > 0;) {
        const struct timespec times[2] = {{1'000'000'000 + time_t(i), 0}, {1'100'000'000 + time_t(i), 500}};
        check(::utimensat(AT_FDCWD, all[i].c_str(), times, AT_SYMLINK_NOFOLLOW) == 0, "utimensat");
    }
    for (const char* locked : {"Contents/Locked/inside.txt", "Contents/Locked", "Contents/secret.txt"})
        check(::chmod((path / locked).c_str(), 0) == 0, "chmod");
    return item;
}

/// Prints a row that does not apply, and why (not as gtest prints a skip: CTest would count the whole test skipped).
void skipped(const std::string& row, const std::string& why) {
    std::cout << "Not run: " << row << ": " << why << "\n";
}

} // namespace

TEST(FileCopy, KeepsWhatACarefulCopyKeeps) {
    // The same item copied by the test's own user (root on CI: owners and devices kept) and by an unprivileged user
    // (who must lend itself the rights its own unreadable items lack), to a file system of its own where one can be
    // mounted (as a restore from the Trash to another disk copies), else beside it.
    struct Row {
        const char* name;
        std::function<std::optional<std::string>(const Item&)> skip;
        std::function<void(const fs::path& source, const fs::path& copy)> check;
    };
    auto always = [](const Item&) { return std::optional<std::string>(); };
    const Row rows[] = {
        {"every item with its kind, permissions, owner, modification date and bytes", always,
         [](const fs::path& source, const fs::path& copy) { EXPECT_EQ(shapeOf(copy), shapeOf(source)); }},
        {"attributes of the user's namespace on a file and a folder",
         [](const Item& item) { return item.noAttributes; },
         [](const fs::path&, const fs::path& copy) {
             EXPECT_EQ(attributeOf(copy / "Contents/Resources/preset.txt", "user.mvnl.origin"),
                       "https://example.com/synth");
             EXPECT_EQ(attributeOf(copy / "Contents/Resources", "user.mvnl.folder"), "presets");
         }},
        {"attributes of root's namespace, on a link itself too",
         [](const Item& item) {
             return item.asRoot ? std::nullopt : std::optional<std::string>("only root sets trusted attributes");
         },
         [](const fs::path&, const fs::path& copy) {
             EXPECT_EQ(attributeOf(copy / "Contents/Info.plist", "trusted.mvnl.origin"), "system");
             EXPECT_EQ(attributeOf(copy / "Contents/link", "trusted.mvnl.link"), "its own");
         }},
        {"two names of one file are one file again; a file that shares a name with the outside is one of its own",
         always,
         [](const fs::path&, const fs::path& copy) {
             const auto first = statusOf(copy / "Contents/MacOS/Synth"),
                        second = statusOf(copy / "Contents/Helpers/Synth");
             EXPECT_EQ(first.st_ino, second.st_ino);
             EXPECT_EQ(first.st_nlink, 2u);
             EXPECT_EQ(statusOf(copy / "Contents/Resources/shared.txt").st_nlink, 1u);
         }},
        {"a sparse file keeps its hole", [](const Item& item) { return item.noHole; },
         [](const fs::path&, const fs::path& copy) {
             const auto st = statusOf(copy / "Contents/Resources/samples.bin");
             EXPECT_EQ(st.st_size, kHole + 4);
             EXPECT_LT(st.st_blocks * 512, 1 << 20);
         }},
        {"a FIFO and a socket are made anew", always,
         [](const fs::path&, const fs::path& copy) {
             EXPECT_TRUE(S_ISFIFO(statusOf(copy / "Contents/pipe").st_mode));
             EXPECT_TRUE(S_ISSOCK(statusOf(copy / "Contents/socket").st_mode));
             EXPECT_EQ(modeOf(copy / "Contents/socket"), 0751u);
         }},
        {"what nobody may read or enter is copied, and the source has its permissions back", always,
         [](const fs::path& source, const fs::path& copy) {
             for (const char* locked : {"Contents/Locked", "Contents/secret.txt"}) {
                 EXPECT_EQ(modeOf(source / locked), 0u) << locked;
                 EXPECT_EQ(modeOf(copy / locked), 0u) << locked;
             }
             EXPECT_EQ(contentOf(copy / "Contents/secret.txt"), "nobody reads this");
         }},
        {"a device file", [](const Item& item) { return item.noDevice; },
         [](const fs::path& source, const fs::path& copy) {
             EXPECT_TRUE(S_ISCHR(statusOf(copy / "Contents/null").st_mode));
             EXPECT_EQ(statusOf(copy / "Contents/null").st_rdev, statusOf(source / "Contents/null").st_rdev);
         }},
    };

    for (const bool unprivileged : {false, true}) {
        // Without root the test's own user is already unprivileged: the first run was that one.
        if (unprivileged && ::geteuid() != 0) continue;
        const std::string run = unprivileged ? "copied by an unprivileged user" : "copied by the test's user";
        test::TempDir dir;
        test::SmallFileSystem other(64 << 20);
        const fs::path to = (other.mounted() ? other.path() : dir.path()) / "to";
        const fs::path from = dir / "from";
        fs::create_directories(to);
        fs::create_directories(from);
        auto noAttributes = withoutUserAttributes(from);
        if (!noAttributes) noAttributes = withoutUserAttributes(to);
        const Item item = buildItem(from / "Synth.vst3", !unprivileged && ::geteuid() == 0, noAttributes);
        const fs::path copy = to / "Synth.vst3";
        if (unprivileged) {
            giveAway(from);
            giveAway(to);
            test::Unprivileged::openToEveryone(dir.path());
            const auto result = test::Unprivileged::run([&] {
                FileCopy::copyItem(item.path, copy);
                return std::string("copied");
            });
            if (result.status == test::ChildResult::Status::unavailable) {
                skipped(run, result.detail);
                continue;
            }
            ASSERT_TRUE(result.finished()) << run << ": " << result.detail;
        } else {
            ASSERT_NO_THROW(FileCopy::copyItem(item.path, copy)) << run;
        }
        for (const Row& row : rows) {
            const std::string name = run + (other.mounted() ? " to another file system: " : ": ") + row.name;
            if (const auto why = row.skip(item)) {
                skipped(name, *why);
                continue;
            }
            SCOPED_TRACE(name);
            row.check(item.path, copy);
        }
    }
}

TEST(FileCopy, RefusesWhatItCannotCopyWholeBeforeWritingAnything) {
    // As a user, a copy that could not be whole fails before it writes anything, saying why, and the rights it lent
    // itself on its own items are taken back.
    if (::geteuid() != 0) GTEST_SKIP() << "items of another user and device files can only be made as root";
    struct Case {
        const char* name;
        std::function<std::optional<std::string>(const fs::path& item)> build; ///< as root; why it cannot be built
        std::string message;
    };
    const Case cases[] = {
        {"a device file",
         [](const fs::path& item) -> std::optional<std::string> {
             if (::mknod((item / "Contents/null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) return std::nullopt;
             return std::string("root cannot make a device here: ") + std::strerror(errno);
         },
         "“null” can't be copied: it is a device file"},
        {"a file of another user that it may not read",
         [](const fs::path& item) {
             test::writeFile(item / "Contents/secret.txt", "root's");
             check(::chmod((item / "Contents/secret.txt").c_str(), 0600) == 0, "chmod");
             return std::optional<std::string>();
         },
         "“secret.txt” can't be copied: you don't have permission to read it"},
        {"a folder of another user that it may not enter",
         [](const fs::path& item) {
             test::writeFile(item / "Contents/Private/key", "root's");
             check(::chmod((item / "Contents/Private").c_str(), 0700) == 0, "chmod");
             return std::optional<std::string>();
         },
         "“Private” can't be copied: you don't have permission to see its contents"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path item = dir / "from/Synth.vst3";
        test::writeFile(item / "Contents/Info.plist", "<plist/>");
        test::writeFile(item / "Contents/MacOS/Synth", "code");
        fs::create_directories(dir / "to");
        giveAway(dir / "from");
        giveAway(dir / "to");
        test::Unprivileged::openToEveryone(dir.path());
        if (const auto why = c.build(item)) {
            skipped(c.name, *why);
            continue;
        }
        // The bundle's own folder, which nobody may enter, lends its owner rights before anything inside is seen.
        check(::chmod(item.c_str(), 0) == 0, "chmod");
        const fs::path copy = dir / "to/Synth.vst3";
        const auto result = test::Unprivileged::run([&] {
            try {
                FileCopy::copyItem(item, copy);
                return std::string("copied");
            } catch (const FileError& e) {
                return std::string(e.kind() == FileError::Kind::cannotCopy ? "" : "of another kind: ") + e.what();
            }
        });
        MVNL_SKIP_OR_ASSERT_RAN(result);
        EXPECT_EQ(result.output, c.message);
        EXPECT_FALSE(present(copy));
        EXPECT_EQ(modeOf(item), 0u);
    }
}

TEST(FileCopy, AnAttributeOfTheUsersNamespaceIsNeverLeftOut) {
    // To a file system that keeps no extended attributes: an attribute of root's namespace is left out, one of the
    // user's fails the copy and is named.
    test::SmallFileSystem bare(1 << 20, "ramfs");
    MVNL_SKIP_WITHOUT(bare);
    test::TempDir dir;
    if (const auto why = withoutUserAttributes(dir.path())) GTEST_SKIP() << *why;
    const fs::path item = dir / "Synth.vst3";
    test::writeFile(item / "Contents/Resources/preset.txt", "gain = 1\n");
    setAttribute(item / "Contents/Resources", "trusted.mvnl.folder", "system");
    ASSERT_NO_THROW(FileCopy::copyItem(item, bare / "Root.vst3"));
    EXPECT_EQ(test::readFile(bare / "Root.vst3/Contents/Resources/preset.txt"), "gain = 1\n");

    setAttribute(item / "Contents/Resources/preset.txt", "user.mvnl.origin", "https://example.com/synth");
    try {
        FileCopy::copyItem(item, bare / "User.vst3");
        ADD_FAILURE() << "the copy lost an attribute of the user's namespace";
    } catch (const FileError& e) {
        EXPECT_EQ(e.kind(), FileError::Kind::cannotCopy);
        EXPECT_STREQ(e.what(),
                     "The extended attribute “user.mvnl.origin” of “preset.txt” couldn't be copied: Operation not "
                     "supported");
    }
}
