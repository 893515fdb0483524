#pragma once

#include <cstdint>
#include <string>

namespace morvanel {

/// Texts shown in every window.
struct Format {
    /// A byte count in the file-size style: decimal units (1 KB = 1000 bytes), "Zero KB" for nothing,
    /// "1 byte" and "N bytes" below a kilobyte, whole kilobytes, megabytes with one decimal and larger
    /// units with two, rounded half up, trailing zeros dropped ("1 KB", "1.5 MB", "2 MB", "1.23 GB").
    static std::string bytes(int64_t count);
};

} // namespace morvanel
