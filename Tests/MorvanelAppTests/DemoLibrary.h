#pragma once

#include <filesystem>
#include <string>

namespace morvanel::demo {

/// Where the project's own test plug-ins were built.
struct TestPluginFolders {
    std::filesystem::path vst3; ///< bundles "<name>.vst3"
    std::filesystem::path clap; ///< files "<name>.clap"
    std::filesystem::path vst2; ///< files "<name>.so"
};

/// Builds a demonstration library in `folder`: "root" stands in for the system root and "home" for the user's
/// home. Debian's zam-plugins (VST3 bundles and CLAP files) go into the system's plug-in folders, LSP's VST2 files
/// into the system's VST folder, the project's test plug-ins into the user's folders, with installer receipts
/// (property list and bill of materials) for the zam and test plug-ins. Returns the number of plug-in files placed.
int build(const std::filesystem::path& folder, const TestPluginFolders& tests);

} // namespace morvanel::demo
