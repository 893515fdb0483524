#include "MorvanelCore/Support/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace morvanel {

std::optional<RegularFile> RegularFile::open(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return open(path, st);
}

std::optional<RegularFile> RegularFile::open(const std::string& path, const struct stat& status) {
    // The status read before the open keeps FIFOs and devices from being opened at all; O_NONBLOCK guards the
    // window in which the path could be replaced by one.
    if (!S_ISREG(status.st_mode)) return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    return RegularFile(fd, st);
}

RegularFile::RegularFile(RegularFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), status_(other.status_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        status_ = other.status_;
    }
    return *this;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_); // a failure to close changes nothing for a reader
}

std::optional<uint64_t> RegularFile::size() const {
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) return std::nullopt;
    return static_cast<uint64_t>(end);
}

std::optional<std::vector<uint8_t>> RegularFile::read(uint64_t offset, size_t count) const {
    std::vector<uint8_t> out(count);
    const auto got = read(offset, std::span<uint8_t>(out));
    if (!got) return std::nullopt;
    out.resize(*got);
    return out;
}

std::optional<size_t> RegularFile::read(uint64_t offset, std::span<uint8_t> into) const {
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return 0;
    size_t got = 0;
    while (got < into.size()) {
        const uint64_t at = offset + got;
        if (at > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) break;
        const ssize_t n = ::pread(fd_, into.data() + got, into.size() - got, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

} // namespace morvanel
