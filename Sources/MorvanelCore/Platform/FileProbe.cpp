#include "MorvanelCore/Platform/FileProbe.h"

#include "MorvanelCore/Support/PathText.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace morvanel {
namespace {

/// Flags for opening a folder to list it. O_DIRECTORY makes the kernel refuse anything else before the file is
/// opened, so a FIFO or device is never opened; O_NONBLOCK is a second guard should that ever change.
constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;

/// No real path holds a NUL byte; a system call would act on the text before it.
bool holdsNul(const std::string& path) {
    return path.find('\0') != std::string::npos;
}

bool lstatOf(const std::string& path, struct stat& st) {
    return !holdsNul(path) && ::lstat(path.c_str(), &st) == 0;
}

bool isPermissionError(int error) {
    return error == EACCES || error == EPERM;
}

/// Lists `path` (links at `path` followed). Returns 0 on success, else the error number. The entries are read
/// straight from the open folder: a folder stream would add a stat and two fcntl calls to every listing, and the
/// scan lists a folder or more per plug-in.
int listFolder(const std::string& path, std::vector<std::string>& names, int extraFlags = 0) {
    if (holdsNul(path)) return EINVAL;
    const int fd = ::open(path.c_str(), kFolderOpenFlags | extraFlags);
    if (fd < 0) return errno;
    alignas(dirent64) char buffer[16 * 1024];
    int error = 0;
    for (;;) {
        const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got < 0) error = errno;
            break;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            if (entry->d_reclen == 0) break;
            at += entry->d_reclen;
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..") continue;
            names.emplace_back(name);
        }
    }
    ::close(fd);
    return error;
}

int64_t saturatingAdd(int64_t a, int64_t b) {
    return a > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max() : a + b;
}

int64_t blockBytes(const struct stat& st) {
    if (st.st_blocks <= 0) return 0;
    constexpr int64_t kBlockSize = 512;
    const auto blocks = static_cast<int64_t>(st.st_blocks);
    return blocks > std::numeric_limits<int64_t>::max() / kBlockSize ? std::numeric_limits<int64_t>::max()
                                                                     : blocks * kBlockSize;
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder.size() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

} // namespace

bool FileProbe::exists(const std::string& path) {
    struct stat st {};
    return lstatOf(path, st);
}

bool FileProbe::isSymlink(const std::string& path) {
    struct stat st {};
    return lstatOf(path, st) && S_ISLNK(st.st_mode);
}

bool FileProbe::isRealDirectory(const std::string& path) {
    struct stat st {};
    return lstatOf(path, st) && S_ISDIR(st.st_mode);
}

std::optional<std::string> FileProbe::resolvedTarget(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

std::vector<std::string> FileProbe::listing(const std::string& path) {
    std::vector<std::string> names;
    if (listFolder(path, names) != 0) return {};
    return names;
}

FileProbe::Listing FileProbe::listingOrDenied(const std::string& path) {
    Listing out;
    if (const int error = listFolder(path, out.entries); error != 0) {
        out.entries.clear();
        out.denied = isPermissionError(error);
    }
    return out;
}

std::optional<std::vector<std::string>> FileProbe::listingIfReadable(const std::string& path) {
    std::vector<std::string> names;
    if (listFolder(path, names) != 0) return std::nullopt;
    return names;
}

int64_t FileProbe::allocatedSize(const std::string& path) {
    struct stat st {};
    if (!lstatOf(path, st)) return 0;
    return allocatedSize(path, st);
}

int64_t FileProbe::allocatedSize(const std::string& path, const struct stat& status) {
    if (!S_ISDIR(status.st_mode)) return blockBytes(status);
    if (holdsNul(path)) return 0; // every path below would name the same folder again

    // Every regular file below the folder; sub-folders are entered, links never followed. A folder that cannot
    // be listed adds nothing. Kept iterative, with one folder open at a time, so depth costs no stack or handles.
    // Entries are looked at relative to the open folder (no walk of the whole path again for each), and one the
    // listing already tells a folder, link or special file needs no look at all.
    int64_t total = 0;
    std::vector<std::string> pending{path};
    alignas(dirent64) char buffer[16 * 1024];
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        const int fd = ::open(folder.c_str(), kFolderOpenFlags | O_NOFOLLOW);
        if (fd < 0) continue;
        for (;;) {
            const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
                if (entry->d_reclen == 0) break;
                at += entry->d_reclen;
                const std::string_view name(entry->d_name);
                if (name == "." || name == "..") continue;
                if (entry->d_type == DT_DIR) {
                    pending.push_back(joined(folder, std::string(name)));
                    continue;
                }
                if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
                struct stat childStat {};
                if (::fstatat(fd, entry->d_name, &childStat, AT_SYMLINK_NOFOLLOW) != 0) continue;
                if (S_ISREG(childStat.st_mode))
                    total = saturatingAdd(total, blockBytes(childStat));
                else if (S_ISDIR(childStat.st_mode))
                    pending.push_back(joined(folder, std::string(name)));
            }
        }
        ::close(fd);
    }
    return total;
}

std::string FileProbe::physicalPath(const std::string& path) {
    const auto parent = resolvedTarget(PathText::deletingLastComponent(path));
    if (!parent) return path;
    const std::string name = PathText::lastComponent(path);
    return name == "/" ? *parent : joined(*parent, name);
}

bool FileProbe::needsAdmin(const std::string& path, uint32_t user) {
    if (::access(PathText::deletingLastComponent(path).c_str(), W_OK) != 0) return true;
    struct stat st {};
    if (!lstatOf(path, st)) return false;
    if (S_ISDIR(st.st_mode) && ::access(path.c_str(), W_OK) != 0) return true;
    return st.st_uid != user;
}

bool FileProbe::needsAdmin(const std::string& path) {
    return needsAdmin(path, static_cast<uint32_t>(::getuid()));
}

bool FileProbe::ownedThroughout(const std::string& path, uint32_t uid, uint32_t gid) {
    struct stat st {};
    if (!lstatOf(path, st) || st.st_uid != uid || st.st_gid != gid) return false;
    if (!S_ISDIR(st.st_mode)) return true;
    std::vector<std::string> pending{path};
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        std::vector<std::string> names;
        if (listFolder(folder, names, O_NOFOLLOW) != 0) return false;
        for (const auto& name : names) {
            const std::string child = joined(folder, name);
            struct stat childStat {};
            if (!lstatOf(child, childStat) || childStat.st_uid != uid || childStat.st_gid != gid) return false;
            if (S_ISDIR(childStat.st_mode)) pending.push_back(child);
        }
    }
    return true;
}

std::optional<FileProbe::Identity> FileProbe::identity(const std::string& path) {
    struct stat st {};
    if (!lstatOf(path, st)) return std::nullopt;
    return Identity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

namespace {

/// The mount `path` (links followed) lies on, by the kernel's mount id where it tells one, else by its device.
std::optional<uint64_t> mountOf(const std::string& path) {
    if (holdsNul(path)) return std::nullopt;
    struct statx stx {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &stx) != 0) return std::nullopt;
    if (stx.stx_mask & STATX_MNT_ID) return stx.stx_mnt_id;
    return (uint64_t(stx.stx_dev_major) << 32) | stx.stx_dev_minor;
}

} // namespace

std::optional<uint64_t> FileProbe::mountOfNearest(const std::string& path) {
    std::string folder = path;
    for (;;) {
        if (const auto mount = mountOf(folder)) return mount;
        if (folder.empty() || folder == "/") return std::nullopt;
        folder = PathText::deletingLastComponent(folder);
    }
}

std::string FileProbe::topFolder(const std::string& folder) {
    const auto mount = mountOf(folder);
    std::string top = folder;
    while (mount && top != "/" && !top.empty()) {
        const std::string up = PathText::deletingLastComponent(top);
        if (up.empty() || mountOf(up) != mount) return top;
        top = up;
    }
    return top;
}

} // namespace morvanel
