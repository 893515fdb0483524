#include "Module/ModuleBundle.h"

#include "MorvanelCore/Platform/HostBinary.h"
#include "MorvanelCore/Platform/InfoPlist.h"
#include "MorvanelCore/Support/FileBytes.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace morvanel::probebay {

namespace {

// Info.plist files are small; a larger one is not read.
constexpr std::size_t kMaxInfoPlistBytes = 1 << 20;

// CFBundleExecutable of the bundle's Info.plist (XML or binary); none when missing or not a plain file name.
std::optional<std::string> declaredExecutable(const std::string& bundle) {
    const auto bytes = FileBytes::whole(bundle + "/Contents/Info.plist", kMaxInfoPlistBytes);
    if (!bytes) {
        return std::nullopt;
    }
    const auto root = InfoPlist::parse(*bytes);
    if (!root) {
        return std::nullopt;
    }
    auto name = root->stringValue("CFBundleExecutable");
    if (!name || name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos) {
        return std::nullopt;
    }
    return name;
}

} // namespace

std::string ModuleBundle::machine() {
    return HostBinary::machine();
}

std::optional<ModuleBundle> ModuleBundle::open(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    ModuleBundle bundle;
    bundle.path_ = path;
    if (S_ISREG(info.st_mode)) {
        bundle.executable_ = path;
        return bundle;
    }
    if (!S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    bundle.folder_ = true;
    if (auto linuxBinary = HostBinary::inBundle(path)) {
        bundle.executable_ = std::move(*linuxBinary);
        return bundle;
    }
    const std::string macBinary =
        path + "/Contents/MacOS/" + declaredExecutable(path).value_or(HostBinary::bundleName(path));
    if (FileBytes::isRegularFile(macBinary)) {
        bundle.executable_ = macBinary;
    }
    return bundle;
}

bool ModuleBundle::load(std::string& error) {
    error.clear();
    if (handle_) {
        return true;
    }
    if (executable_.empty()) {
        error = "The bundle has no executable for this system: " + path_;
        return false;
    }
    if (!FileBytes::isRegularFile(executable_)) {
        error = "Not a regular file: " + executable_;
        return false;
    }
    // A name without a slash would make the loader search the library path and perhaps load another library of
    // that name: the file meant is the one in the working folder.
    const std::string file = executable_.find('/') == std::string::npos ? "./" + executable_ : executable_;
    ::dlerror();
    handle_ = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* description = ::dlerror();
        error = description ? description : "";
        return false;
    }
    return true;
}

void* ModuleBundle::symbol(const char* name) const {
    return handle_ ? ::dlsym(handle_, name) : nullptr;
}

} // namespace morvanel::probebay
