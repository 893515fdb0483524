#include "MorvanelCore/Removal/FileCopy.h"

#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Removal/ReductionError.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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

void copyBytes(int input, int output, const std::string& source) {
    constexpr size_t kChunk = 8u * 1024 * 1024;
    bool kernelCopy = true;
    std::vector<char> buffer;
    for (;;) {
        ssize_t n = -1;
        if (kernelCopy) {
            n = ::copy_file_range(input, nullptr, output, nullptr, kChunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernelCopy = false;
                continue;
            }
            if (n < 0) throw FileError::posix(errno, source);
        } else {
            if (buffer.empty()) buffer.resize(1u << 20);
            n = ::read(input, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw FileError::posix(errno, source);
            for (ssize_t written = 0; written < n;) {
                const ssize_t w = ::write(output, buffer.data() + written, size_t(n - written));
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) throw FileError::posix(errno, source);
                written += w;
            }
        }
        if (n == 0) return;
    }
}

void setTimes(int fd, const std::string& path, const struct stat& st) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (fd >= 0 ? ::futimens(fd, times) != 0 : ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw FileError::posix(errno, path);
}

void copyFile(const std::string& source, const std::string& destination, const struct stat& st) {
    Descriptor input(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (input.fd < 0) throw FileError::posix(errno, source);
    Descriptor output(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (output.fd < 0) throw FileError::posix(errno, destination);
    copyBytes(input.fd, output.fd, source);
    if (::fchmod(output.fd, st.st_mode & 07777) != 0) throw FileError::posix(errno, destination);
    setTimes(output.fd, destination, st);
}

void copyLink(const std::string& source, const std::string& destination) {
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t n = ::readlink(source.c_str(), target.data(), target.size());
    if (n < 0) throw FileError::posix(errno, source);
    if (size_t(n) >= target.size()) throw FileError::posix(ENAMETOOLONG, source);
    if (::symlink(std::string(target.data(), size_t(n)).c_str(), destination.c_str()) != 0)
        throw FileError::posix(errno, destination);
}

void copyTree(const std::string& source, const std::string& destination, int depth) {
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) throw FileError::posix(errno, source);
    if (S_ISREG(st.st_mode)) return copyFile(source, destination, st);
    if (S_ISLNK(st.st_mode)) return copyLink(source, destination);
    if (!S_ISDIR(st.st_mode)) throw FileError::posix(ENOTSUP, source);
    if (depth > FileCopy::kMaxDepth) throw FileError::posix(ELOOP, source);
    if (::mkdir(destination.c_str(), 0700) != 0) throw FileError::posix(errno, destination);
    const auto listing = FileProbe::listingOrDenied(source);
    if (listing.denied) throw FileError::posix(EACCES, source);
    for (const std::string& name : listing.entries) copyTree(source + "/" + name, destination + "/" + name, depth + 1);
    if (::chmod(destination.c_str(), st.st_mode & 07777) != 0) throw FileError::posix(errno, destination);
    setTimes(-1, destination, st);
}

} // namespace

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

void FileCopy::copyItem(const std::string& source, const std::string& destination) {
    struct stat st {};
    if (::lstat(destination.c_str(), &st) == 0) throw FileError::posix(EEXIST, destination);
    copyTree(source, destination, 0);
}

} // namespace morvanel
