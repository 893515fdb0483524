#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace morvanel {

/// Copies of plug-ins for the Intel-part removal. Throws `FileError` (ReductionError.h).
struct FileCopy {
    /// Folders nested deeper than this are not copied (the copy fails).
    static constexpr int kMaxDepth = 128;
    /// The most bytes one round of a copy moves.
    static constexpr uint64_t kChunkBytes = 8u * 1024 * 1024;

    /// The part of a regular file that a copy keeps in place of the whole file: `size` bytes from `offset`.
    struct Part {
        uint64_t offset = 0;
        uint64_t size = 0;
    };
    /// Chooses the part of the source's regular file at the given path that the copy keeps; nullopt keeps all of
    /// it. Called on several threads at once.
    using PartOf = std::function<std::optional<Part>(const std::string& source)>;

    /// Creates `path` and its missing parent folders; an existing folder is no error.
    static void makeFolders(const std::string& path);
    /// Copies the item at `source` to `destination`, which must not exist, as a careful copy does: a folder with
    /// everything below it; links as links (never followed); regular files with their bytes, holes kept as holes;
    /// FIFOs and sockets made anew; names that share a file inside the item as links to one file again; each item
    /// with its permissions, modification and access dates and extended attributes (folders' after their contents),
    /// and as root with its owner and group. Extended attributes are those the process may read and set: losing one
    /// of the `user.` namespace fails the copy; one of another namespace that the destination or this user does not
    /// allow is left out.
    ///
    /// The item is looked through before anything is written, and the copy fails with `FileError::Kind::cannotCopy`
    /// and a sentence saying why when it cannot be whole: a device file (which only root may make), or a file or
    /// folder of another user that this process may not read or enter. What the process's own user may not read is
    /// read all the same: its owner is lent the rights for the time of the copy, and they are taken back after it.
    /// On another failure what was copied stays.
    ///
    /// A file for which `partOf` gives a part is written with that part alone and its permissions (and owner, as
    /// root), as a new file: its dates and extended attributes are not copied; a part that reaches past the end of
    /// the file fails with `FileError::readCorruptFile`.
    static void copyItem(const std::string& source, const std::string& destination, const PartOf& partOf = {});
    /// Copies `size` bytes from `offset` of `input` to the start of `output`, in rounds of at most `kChunkBytes`
    /// (in the kernel where the file system allows it). A read that meets the end of `input` early fails with
    /// `FileError::readCorruptFile`, any other failure with its `errno`; `path` names the file in the error.
    static void copyRange(int input, uint64_t offset, int output, uint64_t size, const std::string& path);
};

} // namespace morvanel
