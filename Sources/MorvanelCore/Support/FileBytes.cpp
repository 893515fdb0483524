#include "MorvanelCore/Support/FileBytes.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvanel {
namespace {

// Opens a regular file for reading, or returns -1. The stat before the open keeps FIFOs and devices from being
// opened at all; O_NONBLOCK guards the window in which the path could be replaced by one.
// `seen` is set to the last status read, when one was.
int openRegular(const std::string& path, struct stat& st, std::optional<struct stat>* seen = nullptr) {
    if (::stat(path.c_str(), &st) != 0) return -1;
    if (seen) *seen = st;
    if (!S_ISREG(st.st_mode)) return -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return -1;
    }
    if (seen) *seen = st;
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool readUpTo(int fd, uint8_t* out, size_t want, size_t& got) {
    got = 0;
    while (got < want) {
        const ssize_t n = ::read(fd, out + got, want - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

std::optional<std::vector<uint8_t>> FileBytes::prefix(const std::string& path, size_t maxBytes) {
    struct stat st {};
    const int fd = openRegular(path, st);
    if (fd < 0) return std::nullopt;
    std::vector<uint8_t> out(std::min<size_t>(maxBytes, static_cast<size_t>(std::max<off_t>(st.st_size, 0))));
    size_t got = 0;
    const bool ok = readUpTo(fd, out.data(), out.size(), got);
    ::close(fd);
    if (!ok) return std::nullopt;
    out.resize(got);
    return out;
}

std::optional<std::string> FileBytes::whole(const std::string& path, size_t maxBytes) {
    std::optional<struct stat> status;
    return whole(path, maxBytes, status);
}

std::optional<std::string> FileBytes::whole(const std::string& path, size_t maxBytes,
                                            std::optional<struct stat>& status, int* error) {
    status.reset();
    if (error) *error = 0;
    struct stat st {};
    errno = 0;
    const int fd = openRegular(path, st, &status);
    if (fd < 0) {
        // A path that is no regular file fails no call.
        if (error && !(status && !S_ISREG(status->st_mode))) *error = errno != 0 ? errno : EIO;
        return std::nullopt;
    }
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    const bool ok = readUpTo(fd, reinterpret_cast<uint8_t*>(out.data()), out.size(), got);
    const int failure = errno;
    ::close(fd);
    if (!ok) {
        if (error) *error = failure != 0 ? failure : EIO;
        return std::nullopt;
    }
    out.resize(got);
    return out;
}

bool FileBytes::isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace morvanel
