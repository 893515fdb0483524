#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace morvanel {

/// A regular file open for reading (links followed), for parsers that read a few bounded pieces at known
/// offsets. A FIFO, device, socket or folder is never opened. Closed when destroyed.
class RegularFile {
public:
    /// The open file, or nullopt when `path` is not a readable regular file.
    static std::optional<RegularFile> open(const std::string& path);
    /// The same for a path whose status (links followed) the caller has just read as `status`: a path that was
    /// not a regular file then is not opened, and the open file is checked again.
    static std::optional<RegularFile> open(const std::string& path, const struct stat& status);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    /// The status of the open file, read as it was opened.
    const struct stat& status() const { return status_; }
    /// The file's size as the open file tells it now; nullopt when it can't be had.
    std::optional<uint64_t> size() const;
    /// Up to `count` bytes from `offset` (fewer at the end of the file); nullopt on a read error.
    std::optional<std::vector<uint8_t>> read(uint64_t offset, size_t count) const;
    /// Fills `into` from `offset` and returns how many bytes it got (fewer at the end of the file); nullopt on a
    /// read error.
    std::optional<size_t> read(uint64_t offset, std::span<uint8_t> into) const;

private:
    RegularFile(int fd, const struct stat& status) : fd_(fd), status_(status) {}
    int fd_ = -1;
    struct stat status_ {};
};

} // namespace morvanel
