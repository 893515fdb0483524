#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvanel {

/// A regular file open for reading (links followed), for parsers that read a few bounded pieces at known
/// offsets. A FIFO, device, socket or folder is never opened. Closed when destroyed.
class RegularFile {
public:
    /// The open file, or nullopt when `path` is not a readable regular file.
    static std::optional<RegularFile> open(const std::string& path);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    /// The file's size as the open file tells it now; nullopt when it can't be had.
    std::optional<uint64_t> size() const;
    /// Up to `count` bytes from `offset` (fewer at the end of the file); nullopt on a read error.
    std::optional<std::vector<uint8_t>> read(uint64_t offset, size_t count) const;

private:
    explicit RegularFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace morvanel
