#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace morvanel {

/// Unpacks a zip archive into a folder, in process, keeping permissions and symbolic links. An archive that
/// could write outside the folder is refused: absolute paths, ".." components, symbolic links whose target
/// leads out of the folder, hard links to anything outside it. Only folders, regular files and symbolic links
/// are unpacked; set-user-id and set-group-id bits are dropped. Safe from any thread.
struct ZipExtractor {
    /// More entries than this make the archive unreadable.
    static constexpr uint64_t kMaxEntries = 200'000;
    /// More unpacked bytes than this make the archive unreadable.
    static constexpr uint64_t kMaxBytes = 8ull * 1024 * 1024 * 1024;

    /// Unpacks `archive` into the existing folder `destination`. nullopt on success, else the reason (the entry
    /// and what is wrong with it): an entry whose data runs past its declared size is one. What was unpacked
    /// before a failure stays, except links that lead out. Never throws.
    static std::optional<std::string> extract(const std::filesystem::path& archive,
                                              const std::filesystem::path& destination) noexcept;
};

} // namespace morvanel
