#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace morvanel {

/// The small file-system questions shared by the scan, the related-files search, the path guard and the removal
/// engine. Each answers from the file system at the moment of the call, never throws and never fails with an
/// error. No operation opens a file for reading: folders are opened only as folders, so a FIFO or a device with
/// a plug-in's name is never opened and can never block a probe. A path holding a NUL byte names nothing (no real
/// path can hold one, and a system call would act on the text before it).
struct FileProbe {
    /// What tells an item apart from any other while it is renamed from place to place: its file system and its
    /// number there. A copy is another item.
    struct Identity {
        uint64_t device = 0;
        uint64_t inode = 0;

        bool operator==(const Identity&) const = default;
    };

    /// The entries of a folder, or why there are none.
    struct Listing {
        std::vector<std::string> entries;
        bool denied = false; ///< the folder could not be read for lack of permission

        bool operator==(const Listing&) const = default;
    };

    /// Whether something is at `path` (`lstat`); a link counts even when its target is gone.
    static bool exists(const std::string& path);
    /// Whether `path` itself is a symbolic link.
    static bool isSymlink(const std::string& path);
    /// Whether `path` itself is a folder; a link to a folder is not one.
    static bool isRealDirectory(const std::string& path);
    /// The canonical absolute form with every link followed; nullopt when it cannot be resolved.
    static std::optional<std::string> resolvedTarget(const std::string& path);
    /// The names in a folder (links at `path` followed), hidden names included, without "." and "..", in no
    /// defined order; empty on any failure.
    static std::vector<std::string> listing(const std::string& path);
    /// As `listing`; on failure no entries, and `denied` only when the folder could not be read for lack of
    /// permission (a missing folder or a file is not denied).
    static Listing listingOrDenied(const std::string& path);
    /// As `listing`, but nullopt when the folder could not be listed for any reason, so an empty folder and an
    /// unreadable one are told apart.
    static std::optional<std::vector<std::string>> listingIfReadable(const std::string& path);
    /// Bytes allocated on disk. For a folder (not a link to one): the sum over every regular file below it,
    /// hidden ones and package contents included, linked folders not entered. For anything else: the item's own
    /// allocation (links not followed). 0 when nothing can be read.
    static int64_t allocatedSize(const std::string& path);
    /// The same for a path whose own status (links not followed) the caller has just read as `status`.
    static int64_t allocatedSize(const std::string& path, const struct stat& status);
    /// The folder holding the item resolved (links followed) + "/" + the item's own name, so a link keeps its
    /// name; the path unchanged when the folder cannot be resolved.
    static std::string physicalPath(const std::string& path);
    /// Whether moving the item needs administrator rights: the process may not write to its folder, or it is a
    /// folder the process may not write to, or it belongs to someone other than `user`. A vanished item never
    /// needs them.
    static bool needsAdmin(const std::string& path, uint32_t user);
    /// `needsAdmin(path, user)` for the real user of the running process.
    static bool needsAdmin(const std::string& path);
    /// Whether the item at `path` and everything below it (links themselves, never followed) belong to
    /// `uid`:`gid`; false when nothing is there or something below cannot be read.
    static bool ownedThroughout(const std::string& path, uint32_t uid, uint32_t gid);
    /// The identity of the item at `path` itself (a link, not its target); nullopt when nothing is there.
    static std::optional<Identity> identity(const std::string& path);
    /// The mount that `path` (links followed), or its nearest existing parent folder, lies on; nullopt when nothing
    /// on the way exists. A rename works within one mount only: a file system mounted twice (a bind mount) is two.
    /// Where the system cannot tell mounts apart, the device stands for the mount.
    static std::optional<uint64_t> mountOfNearest(const std::string& path);
    /// The top folder of the mount that holds `folder`, a resolved path: the highest folder above it still on that
    /// mount.
    static std::string topFolder(const std::string& folder);
};

} // namespace morvanel
