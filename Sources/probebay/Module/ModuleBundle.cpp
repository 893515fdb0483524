#include "Module/ModuleBundle.h"

#include "MorvanelCore/Platform/InfoPlist.h"
#include "MorvanelCore/Support/FileBytes.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/utsname.h>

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

// "Name.vst3" → "Name"; a trailing slash is ignored.
std::string bundleBaseName(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        name.erase(dot);
    }
    return name;
}

} // namespace

std::string ModuleBundle::machine() {
    utsname names{};
    if (::uname(&names) != 0) {
        return {};
    }
    return names.machine;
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
    const std::string name = bundleBaseName(path);
    const std::string linuxBinary = path + "/Contents/" + machine() + "-linux/" + name + ".so";
    if (FileBytes::isRegularFile(linuxBinary)) {
        bundle.executable_ = linuxBinary;
        return bundle;
    }
    const std::string macBinary = path + "/Contents/MacOS/" + declaredExecutable(path).value_or(name);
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
