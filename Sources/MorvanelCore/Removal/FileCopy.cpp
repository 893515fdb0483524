#include "MorvanelCore/Removal/FileCopy.h"

#include "MorvanelCore/Removal/ReductionError.h"
#include "MorvanelCore/Support/Localization.h"
#include "MorvanelCore/Support/ParallelFor.h"
#include "MorvanelCore/Support/PathText.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <map>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace morvanel {

namespace {

/// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

/// One item of a copy: where it comes from, where it goes, and its source's attributes when the copy began.
struct Item {
    std::string source;
    std::string destination;
    struct stat st;
};

/// What a copy makes, found by looking through the source before anything is written: its folders (each before
/// its contents), its regular files (copied in parallel), its other items (links, FIFOs, sockets, devices), and the
/// further names of files that have several inside the item, each with the copy of the name met first.
struct CopyPlan {
    bool root = false; ///< the process may make devices and give items their owners
    std::vector<Item> folders;
    std::vector<Item> files;
    std::vector<Item> others;
    std::vector<std::pair<std::string, std::string>> links;
    std::map<std::pair<dev_t, ino_t>, std::string> firstNames;
};

/// Rights that the process's own user lends itself on items of the source for the time of a copy; each item gets
/// its own permissions back when the copy ends, however it ends, the deepest first.
class Loans {
public:
    Loans() = default;
    Loans(const Loans&) = delete;
    Loans& operator=(const Loans&) = delete;
    ~Loans() {
        for (auto loan = lent_.rbegin(); loan != lent_.rend(); ++loan)
            ::fchmodat(AT_FDCWD, loan->first.c_str(), loan->second, AT_SYMLINK_NOFOLLOW);
    }
    void lend(const std::string& path, mode_t mode, mode_t rights) {
        if (::fchmodat(AT_FDCWD, path.c_str(), (mode | rights) & 07777, AT_SYMLINK_NOFOLLOW) != 0)
            throw FileError::posix(errno, path);
        lent_.emplace_back(path, mode & 07777);
    }

private:
    std::vector<std::pair<std::string, mode_t>> lent_;
};

std::string nameOf(const std::string& path) {
    return PathText::lastComponent(path);
}

/// Whether the process may `access` the item at `path` as `what` asks (R_OK, R_OK | X_OK).
bool allowed(const std::string& path, int what) {
    if (::faccessat(AT_FDCWD, path.c_str(), what, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno == EACCES) return false;
    throw FileError::posix(errno, path);
}

/// The names in a folder; any failure to read them all fails the copy (a folder is never copied in part).
std::vector<std::string> entriesOf(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw FileError::posix(errno, folder);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        throw FileError::posix(error, folder);
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) throw FileError::posix(error, folder);
    return names;
}

void planTree(const std::string& source, const std::string& destination, int depth, CopyPlan& plan, Loans& loans) {
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) throw FileError::posix(errno, source);
    if (!S_ISDIR(st.st_mode) && st.st_nlink > 1) {
        const auto [first, isFirst] = plan.firstNames.try_emplace({st.st_dev, st.st_ino}, destination);
        if (!isFirst) {
            plan.links.emplace_back(first->second, destination);
            return;
        }
    }
    switch (st.st_mode & S_IFMT) {
    case S_IFREG:
        if (!allowed(source, R_OK)) {
            if (st.st_uid != ::geteuid())
                throw FileError::cannotCopy(
                    EACCES, tr("“%@” can't be copied: you don't have permission to read it", nameOf(source)));
            loans.lend(source, st.st_mode, S_IRUSR);
        }
        plan.files.push_back({source, destination, st});
        return;
    case S_IFLNK:
    case S_IFIFO:
    case S_IFSOCK: plan.others.push_back({source, destination, st}); return;
    case S_IFCHR:
    case S_IFBLK:
        if (!plan.root)
            throw FileError::cannotCopy(EPERM, tr("“%@” can't be copied: it is a device file", nameOf(source)));
        plan.others.push_back({source, destination, st});
        return;
    case S_IFDIR: break;
    default: throw FileError::posix(ENOTSUP, source);
    }
    if (depth > FileCopy::kMaxDepth) throw FileError::posix(ELOOP, source);
    if (!allowed(source, R_OK | X_OK)) {
        if (st.st_uid != ::geteuid())
            throw FileError::cannotCopy(
                EACCES, tr("“%@” can't be copied: you don't have permission to see its contents", nameOf(source)));
        loans.lend(source, st.st_mode, S_IRUSR | S_IXUSR);
    }
    plan.folders.push_back({source, destination, st});
    for (const std::string& name : entriesOf(source))
        planTree(source + "/" + name, destination + "/" + name, depth + 1, plan, loans);
}

/// The extended attributes of one item, through its descriptor, else by its path (a link itself, never followed).
struct Attributes {
    int fd;
    const std::string& path;

    ssize_t list(char* names, size_t size) const {
        return fd >= 0 ? ::flistxattr(fd, names, size) : ::llistxattr(path.c_str(), names, size);
    }
    ssize_t get(const char* name, char* value, size_t size) const {
        return fd >= 0 ? ::fgetxattr(fd, name, value, size) : ::lgetxattr(path.c_str(), name, value, size);
    }
    int set(const char* name, const char* value, size_t size) const {
        return fd >= 0 ? ::fsetxattr(fd, name, value, size, 0) : ::lsetxattr(path.c_str(), name, value, size, 0);
    }
};

/// Reads a list or value of extended attributes into `buffer`, asking for its size first; again while it grows
/// in between. Its size, or -1 with `errno`.
template <typename Read>
ssize_t readAttribute(std::vector<char>& buffer, const Read& read) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = read(nullptr, 0);
        if (size <= 0) return size;
        buffer.resize(size_t(size));
        const ssize_t got = read(buffer.data(), buffer.size());
        if (got >= 0 || errno != ERANGE) return got;
    }
    errno = ERANGE;
    return -1;
}

FileError attributeLost(const std::string& name, const std::string& path, int code) {
    if (code == 0) code = EIO;
    return FileError::cannotCopy(code, tr("The extended attribute “%@” of “%@” couldn't be copied: %@", name,
                                          nameOf(path), std::strerror(code)));
}

/// Sets on `to` every extended attribute of `from` that the process may read and set. An attribute of the user's
/// own namespace is the user's data and must come along; the others (trusted, security, system) are the system's
/// and are left out where the destination's file system or this user does not take them.
void copyAttributes(const Attributes& from, const Attributes& to) {
    std::vector<char> names;
    const ssize_t listed = readAttribute(names, [&](char* into, size_t size) { return from.list(into, size); });
    if (listed < 0) {
        if (errno == ENOTSUP) return; // the source's file system keeps none
        throw FileError::posix(errno, from.path);
    }
    std::vector<char> value;
    for (size_t at = 0; at < size_t(listed);) {
        const std::string name(names.data() + at, ::strnlen(names.data() + at, size_t(listed) - at));
        at += name.size() + 1;
        if (name.empty()) continue;
        const bool mustKeep = name.rfind("user.", 0) == 0;
        const ssize_t size =
            readAttribute(value, [&](char* into, size_t bytes) { return from.get(name.c_str(), into, bytes); });
        if (size < 0) {
            if (errno == ENODATA || !mustKeep) continue; // gone since it was listed, or not this user's to read
            throw attributeLost(name, from.path, errno);
        }
        if (to.set(name.c_str(), value.data(), size_t(size)) != 0 && mustKeep)
            throw attributeLost(name, from.path, errno);
    }
}

/// Gives a made item what it takes from its source, in an order that keeps each: its owner (as root; a change of
/// owner takes set-user-ID bits and capabilities away), its extended attributes (while the copy may still be
/// written), its permissions (a link has none of its own), then its dates.
void finish(const Item& item, int fd, int sourceFd, bool root) {
    const struct stat& st = item.st;
    const std::string& path = item.destination;
    if (root && (fd >= 0 ? ::fchown(fd, st.st_uid, st.st_gid) : ::lchown(path.c_str(), st.st_uid, st.st_gid)) != 0)
        throw FileError::posix(errno, path);
    copyAttributes({sourceFd, item.source}, {fd, path});
    if (!S_ISLNK(st.st_mode) &&
        (fd >= 0 ? ::fchmod(fd, st.st_mode & 07777) : ::chmod(path.c_str(), st.st_mode & 07777)) != 0)
        throw FileError::posix(errno, path);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (fd >= 0 ? ::futimens(fd, times) != 0 : ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw FileError::posix(errno, path);
}

void copyLink(const std::string& source, const std::string& destination) {
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t n = ::readlink(source.c_str(), target.data(), target.size());
    if (n < 0) throw FileError::posix(errno, source);
    if (size_t(n) >= target.size()) throw FileError::posix(ENAMETOOLONG, source);
    if (::symlink(std::string(target.data(), size_t(n)).c_str(), destination.c_str()) != 0)
        throw FileError::posix(errno, destination);
}

/// Makes a link, FIFO, socket or device like its source.
void makeOther(const Item& item, bool root) {
    const mode_t type = item.st.st_mode & S_IFMT;
    if (type == S_IFLNK)
        copyLink(item.source, item.destination);
    else if (::mknod(item.destination.c_str(), type | 0600, S_ISCHR(type) || S_ISBLK(type) ? item.st.st_rdev : 0) != 0)
        throw FileError::posix(errno, item.destination);
    finish(item, -1, -1, root);
}

/// Copies `size` bytes from `from` in `input` to `to` in `output` (see `FileCopy::copyRange`).
void copyBytes(int input, uint64_t from, int output, uint64_t to, uint64_t size, const std::string& path) {
    std::atomic<int> failure{0};
    std::atomic<bool> endedEarly{false};
    auto copyChunk = [&](size_t chunk) {
        auto in = off64_t(from + chunk * FileCopy::kChunkBytes);
        auto out = off64_t(to + chunk * FileCopy::kChunkBytes);
        const auto end = off64_t(to + std::min<uint64_t>(size, (chunk + 1) * FileCopy::kChunkBytes));
        bool kernelCopy = true;
        std::vector<char> buffer;
        while (out < end && failure == 0 && !endedEarly) {
            const size_t want = size_t(end - out);
            ssize_t n = -1;
            if (kernelCopy) {
                n = ::copy_file_range(input, &in, output, &out, want, 0);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                    kernelCopy = false; // this file system cannot copy in the kernel: read and write instead
                    continue;
                }
            } else {
                buffer.resize(std::min<size_t>(want, 1u << 20));
                n = ::pread(input, buffer.data(), buffer.size(), in);
                if (n < 0 && errno == EINTR) continue;
                for (ssize_t written = 0; n > 0 && written < n;) {
                    const ssize_t w = ::pwrite(output, buffer.data() + written, size_t(n - written), out + written);
                    if (w < 0 && errno == EINTR) continue;
                    if (w < 0) {
                        n = -1;
                        break;
                    }
                    written += w;
                }
                if (n > 0) {
                    in += n;
                    out += n;
                }
            }
            if (n < 0)
                failure = errno ? errno : EIO;
            else if (n == 0)
                endedEarly = true;
        }
    };
    const size_t chunks = size_t((size + FileCopy::kChunkBytes - 1) / FileCopy::kChunkBytes);
    for (size_t chunk = 0; chunk < chunks && failure == 0 && !endedEarly; ++chunk) copyChunk(chunk);
    if (failure != 0) throw FileError::posix(failure, path);
    if (endedEarly) throw FileError::readCorruptFile(path);
}

/// Copies a whole regular file of attributes `st`. One with holes (fewer blocks than its size) is copied range by
/// range of data, and its length set after them, so the copy has the same holes; any other is copied at once.
void copyData(int input, int output, const struct stat& st, const std::string& source, const std::string& copy) {
    const auto size = uint64_t(st.st_size);
    if (uint64_t(st.st_blocks) * 512 >= size) {
        copyBytes(input, 0, output, 0, size, source);
        return;
    }
    for (uint64_t at = 0; at < size;) {
        const off_t data = ::lseek(input, off_t(at), SEEK_DATA);
        if (data < 0 && errno == ENXIO) break; // a hole up to the end
        if (data < 0) {                        // the file system cannot tell: the rest as it reads
            copyBytes(input, at, output, at, size - at, source);
            break;
        }
        if (uint64_t(data) >= size) break;
        const off_t hole = ::lseek(input, data, SEEK_HOLE);
        const uint64_t end = hole < 0 ? size : std::min(uint64_t(hole), size);
        copyBytes(input, uint64_t(data), output, uint64_t(data), end - uint64_t(data), source);
        at = end;
    }
    if (::ftruncate(output, off_t(size)) != 0) throw FileError::posix(errno, copy);
}

void copyFile(const Item& item, bool root, const FileCopy::PartOf& partOf) {
    const auto part = partOf ? partOf(item.source) : std::nullopt;
    // Never blocks: an item that became a FIFO since it was looked at is opened and refused below.
    Descriptor input(::open(item.source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (input.fd < 0) throw FileError::posix(errno, item.source);
    struct stat now {};
    if (::fstat(input.fd, &now) != 0) throw FileError::posix(errno, item.source);
    if (!S_ISREG(now.st_mode)) throw FileError::posix(ENOTSUP, item.source);
    Descriptor output(::open(item.destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (output.fd < 0) throw FileError::posix(errno, item.destination);
    if (!part) {
        copyData(input.fd, output.fd, now, item.source, item.destination);
        finish(item, output.fd, input.fd, root);
        return;
    }
    FileCopy::copyRange(input.fd, part->offset, output.fd, part->size, item.source);
    if (root && ::fchown(output.fd, item.st.st_uid, item.st.st_gid) != 0)
        throw FileError::posix(errno, item.destination);
    if (::fchmod(output.fd, item.st.st_mode & 07777) != 0) throw FileError::posix(errno, item.destination);
}

void copyTree(const std::string& source, const std::string& destination, const FileCopy::PartOf& partOf) {
    CopyPlan plan;
    plan.root = ::geteuid() == 0;
    Loans loans;
    planTree(source, destination, 0, plan, loans);
    // Nothing has been written yet. From here on a failure leaves what was copied.
    for (const Item& folder : plan.folders)
        if (::mkdir(folder.destination.c_str(), 0700) != 0) throw FileError::posix(errno, folder.destination);
    for (const Item& other : plan.others) makeOther(other, plan.root);
    // Files go on several threads, the largest first: large plug-ins hold a few large files, each copied in the
    // kernel on one thread (writers of one file on ext4 wait for each other), the small ones around them.
    std::vector<size_t> order(plan.files.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return plan.files[a].st.st_size > plan.files[b].st.st_size; });
    std::vector<std::exception_ptr> errors(plan.files.size());
    ParallelFor::run(order.size(), ParallelFor::defaultThreads(), [&](size_t n) {
        const size_t i = order[n];
        try {
            copyFile(plan.files[i], plan.root, partOf);
        } catch (...) {
            errors[i] = std::current_exception();
        }
    });
    for (const auto& error : errors)
        if (error) std::rethrow_exception(error);
    for (const auto& [first, further] : plan.links)
        if (::linkat(AT_FDCWD, first.c_str(), AT_FDCWD, further.c_str(), 0) != 0)
            throw FileError::posix(errno, further);
    for (auto folder = plan.folders.rbegin(); folder != plan.folders.rend(); ++folder)
        finish(*folder, -1, -1, plan.root);
}

} // namespace

void FileCopy::copyRange(int input, uint64_t offset, int output, uint64_t size, const std::string& path) {
    copyBytes(input, offset, output, 0, size, path);
}

void FileCopy::makeFolders(const std::string& path) {
    if (path.empty()) return;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return;
        throw FileError::posix(ENOTDIR, path);
    }
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) makeFolders(path.substr(0, slash));
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) throw FileError::posix(errno, path);
}

void FileCopy::copyItem(const std::string& source, const std::string& destination, const PartOf& partOf) {
    struct stat st {};
    if (::lstat(destination.c_str(), &st) == 0) throw FileError::posix(EEXIST, destination);
    copyTree(source, destination, partOf);
}

} // namespace morvanel
