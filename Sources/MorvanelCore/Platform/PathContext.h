#pragma once

#include "MorvanelCore/Model/InstallScope.h"
#include "MorvanelCore/Model/PluginFormat.h"

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace morvanel {

/// Every path the core touches is built from one context: a system root (empty on the real machine) and a
/// resolved home folder. Tests pass a fake root and home, which turns every folder of the system into a sandbox.
struct PathContext {
    /// One entry of the table of plug-in folders.
    struct FormatLocation {
        PluginFormat format = PluginFormat::vst3;
        std::string path;
        InstallScope scope = InstallScope::system;
        std::set<std::string> extensions; ///< lower case, without the dot

        bool operator==(const FormatLocation&) const = default;
    };

    std::string systemRoot; ///< "" on the real machine; a folder without a trailing slash in a sandbox
    std::string home;       ///< resolved, without a trailing slash

    /// Keeps `systemRoot` as given; `home` becomes its resolved form when it resolves, else stays as given.
    PathContext(std::string systemRoot, std::string home);

    /// Names a folder that stands in for the system root of the running program (a demonstration library, a
    /// sandbox); unset on a real machine.
    static constexpr const char* kSystemRootVariable = "MVNL_SYSTEM_ROOT";

    /// The real machine: empty root, the resolved home of the current user (unresolved when that fails). When
    /// `kSystemRootVariable` holds an absolute path, that folder (without trailing slashes) is the root.
    static PathContext live();
    /// The root `live()` uses.
    static std::string liveSystemRoot();

    std::string sys(std::string_view path) const;  ///< systemRoot + path ("/..." expected)
    std::string user(std::string_view path) const; ///< home + "/" + path (no leading "/")
    std::string appDataDirectory() const;          ///< home/Library/Application Support/Morvanel
    std::string receiptsDirectory() const;         ///< systemRoot/var/db/receipts
    /// The 23 plug-in folders, in the order the scan walks them, built afresh on each use.
    std::vector<FormatLocation> formatLocations() const;

    bool operator==(const PathContext&) const = default;
};

} // namespace morvanel

template <>
struct std::hash<morvanel::PathContext> {
    size_t operator()(const morvanel::PathContext& context) const noexcept;
};

template <>
struct std::hash<morvanel::PathContext::FormatLocation> {
    size_t operator()(const morvanel::PathContext::FormatLocation& location) const noexcept;
};
