#include "MorvanelCore/Platform/SystemTrash.h"

#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Support/FileRename.h"
#include "MorvanelCore/Support/PathText.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <limits.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace morvanel {
namespace {

/// Longest file name most Linux file systems take; the info file adds ".trashinfo" to the trashed name.
constexpr size_t kMaxNameBytes = NAME_MAX;
constexpr std::string_view kInfoSuffix = ".trashinfo";
/// Room kept in a trashed name for the number that tells two items of one name apart.
constexpr size_t kNumberRoom = 12;
/// Items of one name that may lie in one trash before a move gives up.
constexpr int kMaxNameAttempts = 100000;

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

std::string joined(const std::string& folder, std::string_view name) {
    return folder == "/" ? "/" + std::string(name) : folder + "/" + std::string(name);
}

std::optional<std::string> realPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

/// Creates `path` and its missing parents as folders of this user only; an existing folder is no error.
int makeFolders(const std::string& path) {
    if (path.empty() || path == "/") return 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (const int error = makeFolders(PathText::deletingLastComponent(path)); error != 0) return error;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    return 0;
}

/// A folder this user owns and that is really a folder (not a link to one), created with rights for this user
/// only when missing. A trash folder that someone else made, or that leads elsewhere, is never used.
int ownFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return EPERM;
    return 0;
}

struct Destination {
    std::string trash;      ///< the trash folder holding files/ and info/
    std::string pathInInfo; ///< the item's path as its info file records it
};

/// The trash of the mount at the top folder `top`: the administrator's shared `.Trash/<uid>` when it is a real
/// folder with the sticky bit, else the user's own `.Trash-<uid>`. Throws when neither can be used.
std::string topTrash(const std::string& top) {
    const std::string uid = std::to_string(::getuid());
    const std::string shared = joined(top, ".Trash");
    struct stat st {};
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        const std::string mine = joined(shared, uid);
        if (ownFolder(mine) == 0) return mine;
    }
    const std::string own = joined(top, ".Trash-" + uid);
    if (const int error = ownFolder(own); error != 0) fail(error, "cannot use the trash folder " + own);
    return own;
}

std::string absoluteOf(const std::string& path) {
    return path.empty() || path.front() != '/' ? joined(realPath(".").value_or("/"), path) : path;
}

/// Where the item at `path` goes, and what its info file records as its original place: `recorded`, which is the
/// item's own path unless the item stands in for one that was elsewhere. With `mayCopy`, an item whose mount has no
/// trash this user can make or use goes to the home trash (its move then copies).
Destination destinationFor(const std::string& path, const std::string& recorded, const std::string& homeTrash,
                           bool mayCopy) {
    const std::string absolute = absoluteOf(path);
    const std::string parent = PathText::deletingLastComponent(absolute);
    const auto realParent = realPath(parent);
    if (!realParent) fail(errno, "cannot resolve " + parent);
    struct stat parentStat {};
    if (::stat(realParent->c_str(), &parentStat) != 0) fail(errno, "cannot read " + *realParent);

    const std::string recordedAbsolute = absoluteOf(recorded);
    // Items move into a trash by renaming, which works within one mount only: a bind mount of the home's file
    // system has a trash of its own.
    const auto homeMount = FileProbe::mountOfNearest(homeTrash);
    if (homeMount && homeMount == FileProbe::mountOfNearest(*realParent)) return {homeTrash, recordedAbsolute};

    // A trash at the top of another file system records a place below that top relative to it, any other place
    // in full.
    const std::string top = FileProbe::topFolder(*realParent);
    std::string physical = joined(*realParent, PathText::lastComponent(absolute));
    if (recorded != path) {
        const auto recordedParent = realPath(PathText::deletingLastComponent(recordedAbsolute));
        physical =
            recordedParent ? joined(*recordedParent, PathText::lastComponent(recordedAbsolute)) : recordedAbsolute;
    }
    std::string trash;
    try {
        trash = topTrash(top);
    } catch (const std::system_error&) {
        if (!mayCopy) throw;
        return {homeTrash, recordedAbsolute};
    }
    if (top == "/") return {trash, physical.substr(1)};
    if (physical.size() > top.size() + 1 && physical.compare(0, top.size(), top) == 0 && physical[top.size()] == '/')
        return {trash, physical.substr(top.size() + 1)};
    return {trash, recordedAbsolute};
}

/// `name` cut at a character boundary to at most `limit` bytes.
std::string shortened(const std::string& name, size_t limit) {
    if (name.size() <= limit) return name;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

/// The n-th name tried for an item: the name itself, then "Name 2.ext", "Name 3.ext", ...
std::string candidateName(const std::string& name, int n) {
    if (n == 1) return name;
    const auto dot = name.rfind('.');
    const std::string number = " " + std::to_string(n);
    if (dot == std::string::npos || dot == 0) return name + number;
    return name.substr(0, dot) + number + name.substr(dot);
}

std::string deletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

SystemTrash::SystemTrash() : homeTrash_(defaultHomeTrash()) {}

SystemTrash::SystemTrash(std::string homeTrash) : homeTrash_(std::move(homeTrash)) {}

std::string SystemTrash::defaultHomeTrash() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') return joined(data, "Trash");
    const char* home = std::getenv("HOME");
    return joined(home && *home ? home : "/", ".local/share/Trash");
}

std::string SystemTrash::escapedPath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (const unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain)
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string SystemTrash::trash(const std::string& path) {
    return trashAs(path, path, nullptr, nullptr);
}

std::string SystemTrash::trashAs(const std::string& path, const std::string& originalPath, const Intent& intent,
                                 const Mover& mover) {
    // No real path holds a NUL byte; the calls below would move what the text before it names.
    if (path.find('\0') != std::string::npos || originalPath.find('\0') != std::string::npos)
        fail(EINVAL, "a path holding a NUL byte");
    struct stat item {};
    if (::lstat(path.c_str(), &item) != 0) fail(errno, "cannot find " + path);

    // Make sure the home trash exists first: its device decides where the item goes.
    if (const int error = makeFolders(homeTrash_); error != 0) fail(error, "cannot create the trash " + homeTrash_);
    const Destination destination = destinationFor(path, originalPath, homeTrash_, mover != nullptr);
    const std::string files = joined(destination.trash, "files");
    const std::string info = joined(destination.trash, "info");
    for (const auto& folder : {files, info})
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail(errno, "cannot create " + folder);

    const std::string name = shortened(PathText::lastComponent(path), kMaxNameBytes - kInfoSuffix.size() - kNumberRoom);
    const std::string record =
        "[Trash Info]\nPath=" + escapedPath(destination.pathInInfo) + "\nDeletionDate=" + deletionDate() + "\n";

    for (int n = 1; n <= kMaxNameAttempts; ++n) {
        const std::string candidate = candidateName(name, n);
        const std::string infoFile = joined(info, candidate + std::string(kInfoSuffix));
        const std::string target = joined(files, candidate);
        struct stat existing {};
        // A name is taken by its info file, or by a leftover without one.
        if (::lstat(infoFile.c_str(), &existing) == 0 || ::lstat(target.c_str(), &existing) == 0) continue;
        // The caller notes the place before the info file exists, so that a run ending at any point leaves no
        // info file it has not noted.
        if (intent) intent(target);
        // The info file is the reservation of the name: whoever creates it first owns the name.
        const int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue; // taken meanwhile: the next name is noted in turn
            fail(errno, "cannot write " + infoFile);
        }
        if (::lstat(target.c_str(), &existing) == 0) { // a leftover came meanwhile: it keeps its name
            ::close(fd);
            ::unlink(infoFile.c_str());
            continue;
        }
        int writeError = writeAll(fd, record) && ::fsync(fd) == 0 ? 0 : (errno ? errno : EIO);
        if (::close(fd) != 0 && writeError == 0) writeError = errno;
        if (writeError != 0) {
            ::unlink(infoFile.c_str());
            fail(writeError, "cannot write " + infoFile);
        }
        if (mover) {
            try {
                mover(path, target);
            } catch (...) {
                ::unlink(infoFile.c_str());
                throw;
            }
        } else if (const int error = FileRename::withoutReplacing(path, target); error != 0) {
            ::unlink(infoFile.c_str());
            fail(error, "cannot move " + path + " to the trash");
        }
        return target;
    }
    fail(EEXIST, "too many items named " + name + " in the trash");
}

bool SystemTrash::isKnownTrash(const std::string& folder) const {
    const auto real = realPath(folder);
    if (!real) return false;
    if (const auto home = realPath(homeTrash_); home && *real == *home) return true;
    return isOwnTopTrash(folder);
}

bool SystemTrash::isOwnTopTrash(const std::string& folder) {
    // Reached by no link: its path is its real path.
    if (folder.find('\0') != std::string::npos || realPath(folder) != folder) return false;
    const std::string uid = std::to_string(::getuid());
    const std::string name = PathText::lastComponent(folder);
    const std::string parent = PathText::deletingLastComponent(folder);
    std::string top;
    if (name == ".Trash-" + uid)
        top = parent;
    else if (name == uid && PathText::lastComponent(parent) == ".Trash")
        top = PathText::deletingLastComponent(parent);
    else
        return false;
    struct stat own {
    }, topStat{};
    if (::lstat(folder.c_str(), &own) != 0 || !S_ISDIR(own.st_mode) || own.st_uid != ::getuid()) return false;
    if (::lstat(top.c_str(), &topStat) != 0 || !S_ISDIR(topStat.st_mode)) return false;
    return FileProbe::topFolder(top) == top;
}

bool SystemTrash::forget(const std::string& trashPath) noexcept {
    try {
        if (trashPath.find('\0') != std::string::npos) return true;
        const std::string files = PathText::deletingLastComponent(trashPath);
        if (PathText::lastComponent(files) != "files") return true;
        const std::string trashFolder = PathText::deletingLastComponent(files);
        if (!isKnownTrash(trashFolder)) return true; // a folder merely named like a trash's: not ours to change
        struct stat st {};
        if (::lstat(trashPath.c_str(), &st) == 0) return true; // still in the trash: its record stays
        const int info = ::open(joined(trashFolder, "info").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (info < 0) return errno == ENOENT;
        const int removed =
            ::unlinkat(info, (PathText::lastComponent(trashPath) + std::string(kInfoSuffix)).c_str(), 0);
        const int error = errno;
        ::close(info);
        return removed == 0 || error == ENOENT;
    } catch (...) {
        return false;
    }
}

} // namespace morvanel
