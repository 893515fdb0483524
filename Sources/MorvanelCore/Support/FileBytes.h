#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace morvanel {

/// Bounded reads of outside files. Only regular files are read (links followed): a FIFO, device or socket is
/// never opened for reading in a way that could block, and a folder gives nothing.
struct FileBytes {
    /// At most `maxBytes` from the start of the file; nullopt when it is not a readable regular file.
    static std::optional<std::vector<uint8_t>> prefix(const std::string& path, size_t maxBytes);
    /// The whole file when it is a readable regular file of at most `maxBytes`; nullopt otherwise.
    static std::optional<std::string> whole(const std::string& path, size_t maxBytes);
    /// The same, setting `status` to what the path was found to be (links followed) whenever that could be had,
    /// regular file or not, so that a caller needs no second look at it; nullopt when it could not. `error`, when
    /// given, receives the error of the call that failed (0 when none did: not a regular file, or too large).
    static std::optional<std::string> whole(const std::string& path, size_t maxBytes,
                                            std::optional<struct stat>& status, int* error = nullptr);
    /// Whether `path` (links followed) is a regular file.
    static bool isRegularFile(const std::string& path);
};

} // namespace morvanel
