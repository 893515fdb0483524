#include "MorvanelCore/Removal/FileCopy.h"

#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Removal/ReductionError.h"
#include "MorvanelCore/Support/ParallelFor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <exception>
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

void setTimes(int fd, const std::string& path, const struct stat& st) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (fd >= 0 ? ::futimens(fd, times) != 0 : ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw FileError::posix(errno, path);
}

void copyFile(const std::string& source, const std::string& destination, const struct stat& st,
              const FileCopy::PartOf& partOf) {
    const auto part = partOf ? partOf(source) : std::nullopt;
    Descriptor input(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (input.fd < 0) throw FileError::posix(errno, source);
    Descriptor output(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (output.fd < 0) throw FileError::posix(errno, destination);
    if (part)
        FileCopy::copyRange(input.fd, part->offset, output.fd, part->size, source);
    else
        FileCopy::copyRange(input.fd, 0, output.fd, uint64_t(st.st_size), source);
    if (::fchmod(output.fd, st.st_mode & 07777) != 0) throw FileError::posix(errno, destination);
    if (!part) setTimes(output.fd, destination, st);
}

void copyLink(const std::string& source, const std::string& destination) {
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t n = ::readlink(source.c_str(), target.data(), target.size());
    if (n < 0) throw FileError::posix(errno, source);
    if (size_t(n) >= target.size()) throw FileError::posix(ENAMETOOLONG, source);
    if (::symlink(std::string(target.data(), size_t(n)).c_str(), destination.c_str()) != 0)
        throw FileError::posix(errno, destination);
}

/// What a copy has to do after its folders and links stand: the files (copied in parallel), then each folder's
/// permissions and dates, the deepest first.
struct CopyPlan {
    struct Item {
        std::string source;
        std::string destination;
        struct stat st;
    };
    std::vector<Item> files;
    std::vector<Item> folders;
};

void planTree(const std::string& source, const std::string& destination, int depth, CopyPlan& plan) {
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) throw FileError::posix(errno, source);
    if (S_ISREG(st.st_mode)) return plan.files.push_back({source, destination, st});
    if (S_ISLNK(st.st_mode)) return copyLink(source, destination);
    if (!S_ISDIR(st.st_mode)) throw FileError::posix(ENOTSUP, source);
    if (depth > FileCopy::kMaxDepth) throw FileError::posix(ELOOP, source);
    if (::mkdir(destination.c_str(), 0700) != 0) throw FileError::posix(errno, destination);
    plan.folders.push_back({source, destination, st});
    const auto listing = FileProbe::listingOrDenied(source);
    if (listing.denied) throw FileError::posix(EACCES, source);
    for (const std::string& name : listing.entries)
        planTree(source + "/" + name, destination + "/" + name, depth + 1, plan);
}

void copyTree(const std::string& source, const std::string& destination, const FileCopy::PartOf& partOf) {
    CopyPlan plan;
    planTree(source, destination, 0, plan);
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
            copyFile(plan.files[i].source, plan.files[i].destination, plan.files[i].st, partOf);
        } catch (...) {
            errors[i] = std::current_exception();
        }
    });
    for (const auto& error : errors)
        if (error) std::rethrow_exception(error);
    for (auto folder = plan.folders.rbegin(); folder != plan.folders.rend(); ++folder) {
        if (::chmod(folder->destination.c_str(), folder->st.st_mode & 07777) != 0)
            throw FileError::posix(errno, folder->destination);
        setTimes(-1, folder->destination, folder->st);
    }
}

} // namespace

void FileCopy::copyRange(int input, uint64_t offset, int output, uint64_t size, const std::string& path) {
    std::atomic<int> failure{0};
    std::atomic<bool> endedEarly{false};
    auto copyChunk = [&](size_t chunk) {
        auto from = off64_t(offset + chunk * kChunkBytes);
        auto to = off64_t(chunk * kChunkBytes);
        const auto end = off64_t(std::min<uint64_t>(size, (chunk + 1) * kChunkBytes));
        bool kernelCopy = true;
        std::vector<char> buffer;
        while (to < end && failure == 0 && !endedEarly) {
            const size_t want = size_t(end - to);
            ssize_t n = -1;
            if (kernelCopy) {
                n = ::copy_file_range(input, &from, output, &to, want, 0);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                    kernelCopy = false; // this file system cannot copy in the kernel: read and write instead
                    continue;
                }
            } else {
                buffer.resize(std::min<size_t>(want, 1u << 20));
                n = ::pread(input, buffer.data(), buffer.size(), from);
                if (n < 0 && errno == EINTR) continue;
                for (ssize_t written = 0; n > 0 && written < n;) {
                    const ssize_t w = ::pwrite(output, buffer.data() + written, size_t(n - written), to + written);
                    if (w < 0 && errno == EINTR) continue;
                    if (w < 0) {
                        n = -1;
                        break;
                    }
                    written += w;
                }
                if (n > 0) {
                    from += n;
                    to += n;
                }
            }
            if (n < 0)
                failure = errno ? errno : EIO;
            else if (n == 0)
                endedEarly = true;
        }
    };
    const size_t chunks = size_t((size + kChunkBytes - 1) / kChunkBytes);
    for (size_t chunk = 0; chunk < chunks && failure == 0 && !endedEarly; ++chunk) copyChunk(chunk);
    if (failure != 0) throw FileError::posix(failure, path);
    if (endedEarly) throw FileError::readCorruptFile(path);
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
