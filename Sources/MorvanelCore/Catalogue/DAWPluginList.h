#pragma once

#include "MorvanelCore/Model/PluginKind.h"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace morvanel {

struct PathContext;

/// The plug-in lists two DAWs keep per user (Studio Pro under "Fender", Studio One under "PreSonus"), read into
/// the kinds they give each plug-in file. The scan gives those kinds to files that declare none themselves.
struct DAWPluginList {
    /// File key (the last path component in its `PathKey` form, like "synth.vst3") to kinds.
    using KindsMap = std::map<std::string, std::set<PluginKind>>;

    /// Only this much of a list file is read; a longer file counts as cut at that point.
    static constexpr size_t kMaxFileBytes = 32u * 1024 * 1024;
    /// Entries looked at in one folder listing.
    static constexpr size_t kMaxFolderEntries = 4096;
    /// List files read in all.
    static constexpr size_t kMaxListFiles = 1024;

    /// The kinds of every list file found under the home, merged (the sets of one key joined). Never fails:
    /// missing folders, unreadable files and malformed XML contribute nothing or what was read before the fault.
    static KindsMap kinds(const PathContext& context);

    /// The kinds of one list file's text. The parse ends at the first XML error, at a document type that declares
    /// entities, or at the end; what was read until then counts.
    static KindsMap read(std::string_view xml);
};

} // namespace morvanel
