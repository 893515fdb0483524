#include "Module/ModuleBundle.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace morvanel::probebay {

namespace {

// Info.plist files are small; a larger one is not read.
constexpr std::size_t kMaxInfoPlistBytes = 1 << 20;

bool isRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Reads a regular file of at most `limit` bytes; never opens a special file.
std::optional<std::vector<char>> readSmallFile(const std::string& path, std::size_t limit) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0) {
        return std::nullopt;
    }
    struct stat info {};
    std::optional<std::vector<char>> bytes;
    if (::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) <= limit) {
        std::vector<char> data(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t got = ::read(descriptor, data.data() + done, data.size() - done);
            if (got <= 0) {
                break;
            }
            done += static_cast<std::size_t>(got);
        }
        data.resize(done);
        bytes = std::move(data);
    }
    ::close(descriptor);
    return bytes;
}

// CFBundleExecutable of the bundle's Info.plist (XML or binary); none when missing or not a plain file name.
std::optional<std::string> declaredExecutable(const std::string& bundle) {
    const auto bytes = readSmallFile(bundle + "/Contents/Info.plist", kMaxInfoPlistBytes);
    if (!bytes || bytes->empty()) {
        return std::nullopt;
    }
    plist_t root = nullptr;
    plist_from_memory(bytes->data(), static_cast<uint32_t>(bytes->size()), &root);
    if (!root) {
        return std::nullopt;
    }
    std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    if (plist_get_node_type(root) != PLIST_DICT) {
        return std::nullopt;
    }
    plist_t node = plist_dict_get_item(root, "CFBundleExecutable");
    if (!node || plist_get_node_type(node) != PLIST_STRING) {
        return std::nullopt;
    }
    char* value = nullptr;
    plist_get_string_val(node, &value);
    if (!value) {
        return std::nullopt;
    }
    std::string name(value);
    std::free(value);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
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
    if (isRegularFile(linuxBinary)) {
        bundle.executable_ = linuxBinary;
        return bundle;
    }
    const std::string macBinary = path + "/Contents/MacOS/" + declaredExecutable(path).value_or(name);
    if (isRegularFile(macBinary)) {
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
    if (!isRegularFile(executable_)) {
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
