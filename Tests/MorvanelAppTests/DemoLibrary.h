#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace morvanel::demo {

/// Where the project's own test plug-ins were built.
struct TestPluginFolders {
    std::filesystem::path vst3; ///< bundles "<name>.vst3"
    std::filesystem::path clap; ///< files "<name>.clap"
    std::filesystem::path vst2; ///< files "<name>.so"
};

/// What a demonstration library holds, for the tests that drive the application on it.
struct Library {
    int plugins = 0;                         ///< plug-in files and bundles placed
    std::vector<std::string> damaged;        ///< the bundles that are damaged on purpose
    std::vector<std::string> leftovers;      ///< the files left around the system by the uninstall demo's product
    std::string uninstallProduct = "Nekobi"; ///< the product whose leftovers lie around
    std::string threeFormats = "ZamComp";    ///< a product with a VST3, a CLAP and a VST2 bundle
};

/// Builds a demonstration library in `folder`: "root" stands in for the system root and "home" for the user's
/// home. Every plug-in is a multi-platform bundle as real ones ship: an Info.plist, a small stand-in Mach-O
/// executable in `Contents/MacOS` (so the catalogue reads a Mac's view of it: architectures, signature) and the
/// real Linux binary in `Contents/<machine>-linux/`, which the test host loads. The Linux binaries are Debian's
/// (zam's VST3, CLAP and VST2 plug-ins, LSP's VST2 plug-ins, DPF's Nekobi and Kars) and the project's test
/// plug-ins. Around them: installer receipts, a DAW plug-in list, leftovers of one product in support,
/// preference and cache folders and an application, and two damaged bundles. Throws std::runtime_error when the
/// stand-in executables cannot be made.
Library build(const std::filesystem::path& folder, const TestPluginFolders& tests);

} // namespace morvanel::demo
