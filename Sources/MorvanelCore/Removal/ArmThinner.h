#pragma once

#include "MorvanelCore/MachO/FatSlice.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvanel {

class SignatureChecker;

/// Cuts universal executables down to their plain arm64 slice. Stateless; every operation is synchronous.
struct ArmThinner {
    /// The most bytes copied in one round while a slice is written out.
    static constexpr uint64_t kChunkBytes = 8u * 1024 * 1024;

    /// The slice a file keeps and the bytes it loses.
    struct Kept {
        FatSlice slice;
        int64_t removed = 0;
        bool operator==(const Kept&) const = default;
    };

    /// The plain arm64 slice (never arm64e) of a universal file that also holds an Intel slice; nullopt for a
    /// thin file, a file that is not Mach-O, a damaged table, or one without both.
    static std::optional<Kept> arm(const std::string& path);
    /// The regular files below `path` (links not followed, hidden files included), each folder's entries in
    /// name order, a folder's files before the files of its sub-folders are reached in that order.
    static std::vector<std::string> files(const std::string& path);
    /// The bytes that the Intel parts of every universal executable below `path` take. Reads only headers.
    static int64_t intelBytes(const std::string& path);

    /// Replaces the universal executable at `path` by its arm64 slice, keeping its permissions; returns the bytes
    /// removed, 0 when there is nothing to thin. Throws `FileError`; on failure the file is unchanged and the
    /// temporary `path + ".arm"` is gone.
    static int64_t thin(const std::string& path);
    /// `thin` with the slice to keep already chosen (the table is not read again).
    static int64_t thin(const std::string& path, const Kept& keep);

    /// Copies the plug-in at `source` to `destination` (which must not exist; its parent folders are made) with
    /// every universal executable thinned (each written as its arm64 slice alone, as `thin` leaves it), and checks
    /// the copy's signature with `signatures`. Returns
    /// the copy's allocated size. Throws `ReductionError` when nothing had an Intel part or the copy does not
    /// verify, `FileError` for file-system failures. `source` is only read; the copy is the caller's to discard.
    static int64_t reducedCopy(const std::string& source, const std::string& destination,
                               const SignatureChecker& signatures);
};

} // namespace morvanel
