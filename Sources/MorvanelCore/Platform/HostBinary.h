#pragma once

#include <optional>
#include <string>

namespace morvanel {

/// The code that the test host loads for a plug-in on this system, shared by the host and the application so
/// that the application refuses exactly what the host could not load. On Linux that is an ELF shared object of
/// this machine: the plug-in file itself, or inside a bundle folder its Linux binary
/// `Contents/<machine>-linux/<name>.so`, the layout that multi-platform bundles ship beside `Contents/MacOS`
/// (VST3's, and the same for CLAP and VST2 bundles). The Mach-O executable in `Contents/MacOS` is what the
/// catalogue reads; it never loads here.
struct HostBinary {
    /// The machine word of this system in the bundle layout ("x86_64", "aarch64", ...); empty when unknown.
    static const std::string& machine();

    /// The bundle's own name without its extension ("Synth.vst3" → "Synth"); trailing slashes are ignored.
    static std::string bundleName(std::string bundle);

    /// The Linux binary of the bundle folder `bundle`: `Contents/<machine>-linux/<name>.so`, where <name> is the
    /// bundle's own name without its extension (or, for a link to the bundle, its target's name); none when no
    /// regular file is there (links followed).
    static std::optional<std::string> inBundle(std::string bundle);

    /// Whether `file` is an ELF shared library built for this machine (class, byte order and machine) that the
    /// loader opens as one: a dynamic section, and not a position-independent executable, which has the type of a
    /// library but the DF_1_PIE flag (in DT_FLAGS_1) that makes the loader refuse it. A request for an
    /// interpreter (PT_INTERP) alone does not make a program: a library that can also be run still loads.
    static bool isNativeLibrary(const std::string& file);

    /// Whether the host can load the plug-in at `path` here: a bundle folder whose Linux binary is a native
    /// library, or a file that is one itself.
    static bool loadsHere(const std::string& path);
};

} // namespace morvanel
