#pragma once

#include <string>

namespace morvanel {

/// Copies of plug-ins for the Intel-part removal. Throws `FileError` (ReductionError.h).
struct FileCopy {
    /// Folders nested deeper than this are not copied (the copy fails).
    static constexpr int kMaxDepth = 128;

    /// Creates `path` and its missing parent folders; an existing folder is no error.
    static void makeFolders(const std::string& path);
    /// Copies the item at `source` to `destination`, which must not exist: a folder with everything below it,
    /// links as links (never followed), regular files with their bytes, permissions and modification dates. Any
    /// other kind of item (a FIFO, a device, a socket) fails the copy. On failure what was copied stays.
    static void copyItem(const std::string& source, const std::string& destination);
};

} // namespace morvanel
