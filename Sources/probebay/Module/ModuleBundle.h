#pragma once

#include <optional>
#include <string>

namespace morvanel::probebay {

/// A plug-in's loadable module: a plain library file, or a bundle folder whose executable is
/// `Contents/<machine>-linux/<name>.so` (the multi-platform VST3 layout) or else `Contents/MacOS/<executable>`
/// from its Info.plist.
class ModuleBundle {
public:
    /// The bundle at `path`: a regular file or a folder (links followed). None for anything else (missing path,
    /// FIFO, device), which the loaders report as "The bundle doesn't open".
    static std::optional<ModuleBundle> open(const std::string& path);

    /// The machine word of this system in the bundle layout ("x86_64", "aarch64", ...).
    static std::string machine();

    /// The folder or file given to `open`.
    const std::string& path() const { return path_; }
    /// The file that `load` opens; empty when a folder has none.
    const std::string& executablePath() const { return executable_; }
    bool isFolder() const { return folder_; }

    /// Loads the executable (symbols resolved now, kept local). On failure returns false and sets `error` to the
    /// loader's description (empty when there is none).
    bool load(std::string& error);
    /// The dlopen handle after a successful `load`; never closed.
    void* handle() const { return handle_; }
    /// A symbol of the loaded executable, or none.
    void* symbol(const char* name) const;

private:
    std::string path_;
    std::string executable_;
    bool folder_ = false;
    void* handle_ = nullptr;
};

} // namespace morvanel::probebay

namespace morvanel::probebay {

/// The loaders' first two steps: opens the bundle at `path` ("The bundle doesn't open") and loads its
/// executable ("The library doesn't load: %@" with the loader's description); any failure ends in `fail`.
ModuleBundle loadModuleOrFail(const std::string& path);

} // namespace morvanel::probebay
