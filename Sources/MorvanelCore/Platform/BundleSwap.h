#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace morvanel {

/// Puts a new application bundle in place of an installed one in a single step: the two folders are exchanged
/// with `renameat2(RENAME_EXCHANGE)`, so at every moment the installed path holds a whole bundle, old or new.
/// When the new bundle lies on another file system it is first copied beside the installed one (modes and
/// symbolic links kept). The old tree, and the staged copy, are removed after the exchange.
struct BundleSwap {
    /// Replaces the folder `installed` with the folder `staged`. nullopt on success; else the reason (the
    /// system's description of the error), with `installed` untouched.
    static std::optional<std::string> replace(const std::filesystem::path& installed,
                                              const std::filesystem::path& staged);

    /// Copies the folder tree `from` to the new path `to`: folders, regular files with their modes, symbolic
    /// links as links. Anything else fails the copy.
    static std::optional<std::string> copyTree(const std::filesystem::path& from, const std::filesystem::path& to);
};

} // namespace morvanel
