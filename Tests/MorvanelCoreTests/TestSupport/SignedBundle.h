#pragma once

// Signed plug-in bundles for the signature and Intel-part tests: real universal Mach-O executables (x86_64 and
// arm64, each slice signed by the test signer), an Info.plist, resources (a file, a localisation, a link) and a
// versioned framework of its own, every part sealed the way the platform's signer seals it.

#include <cstddef>
#include <filesystem>
#include <string>

namespace morvanel::test {

struct SignedBundle {
    struct Options {
        std::string name = "Synth";
        /// Bytes of an extra section in each slice of the main executable (0: none).
        size_t codeBytes = 0;
        /// Bytes of an extra resource file (0: none).
        size_t resourceBytes = 0;
    };

    /// The signed thin slices of the last bundle built, for comparison with a reduced copy.
    struct Slices {
        std::string mainArm64;
        std::string frameworkArm64;
    };

    /// Builds the bundle at `bundle` (which must not exist): Contents/Info.plist, Contents/MacOS/<name>,
    /// Contents/Resources/{preset.txt, en.lproj/Localizable.strings, Default -> preset.txt} and
    /// Contents/Frameworks/Helper.framework (Versions/A with Current and the usual links).
    static Slices build(const std::filesystem::path& bundle, const Options& options);
    static Slices build(const std::filesystem::path& bundle) { return build(bundle, Options()); }

    /// An Info.plist naming `executable` as the bundle's executable.
    static std::string infoPlist(const std::string& executable, const std::string& identifier);
};

} // namespace morvanel::test
