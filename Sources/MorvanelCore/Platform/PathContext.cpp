/*
 * Turns a system root and a home folder into the paths the core works with, and hashes these
 * values so they can be keys of unordered containers. The constructor resolves the home once;
 * sys() and user() afterwards only join strings. live() takes both values from the environment,
 * with the user database as the fallback for the home. The table of plug-in folders is built
 * through sys() and user(), so another root or home moves its entries along.
 */
#include "MorvanelCore/Platform/PathContext.h"

#include "MorvanelCore/Platform/AppData.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace morvanel {
namespace {

/// Room for one entry of the user database (name, home folder, shell and the rest).
constexpr size_t kPasswordBufferBytes = 16384;

// Given a null buffer, realpath allocates its result, which has to be freed here. It fails for a
// path that does not exist, and the input then comes back unchanged.
std::string resolved(const std::string& path) {
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r) return path;
    std::string out(r);
    std::free(r);
    return out;
}

std::string currentHome() {
    // An empty HOME counts as unset; taken as it stands, it would make user("Library") yield
    // "/Library".
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    // The re-entrant form: the context may be made on several threads at once.
    std::vector<char> buffer(kPasswordBufferBytes);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives a return value of 0 and a null `found`, so both are tested.
    // `pw_dir` points into `buffer`; the return copies it into a string before the buffer goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

} // namespace

// Within the initialisers the names mean the parameters, not the members, so `resolved(home)`
// reads the argument.
PathContext::PathContext(std::string systemRoot, std::string home)
    : systemRoot(std::move(systemRoot)), home(resolved(home)) {}

std::string PathContext::liveSystemRoot() {
    // A stand-in system root, for a demonstration library or a sandbox; only an absolute folder counts.
    const char* root = std::getenv(kSystemRootVariable);
    if (!root || root[0] != '/') return "";
    // sys() appends paths that begin with a slash, so the root must not end in one: "/tmp/demo//"
    // becomes "/tmp/demo", and "/" becomes the empty root.
    std::string out(root);
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

PathContext PathContext::live() {
    return PathContext(liveSystemRoot(), currentHome());
}

std::string PathContext::sys(std::string_view path) const {
    return systemRoot + std::string(path);
}

std::string PathContext::user(std::string_view path) const {
    return home + "/" + std::string(path);
}

std::string PathContext::appDataDirectory() const {
    return AppData::directory(home);
}

std::string PathContext::receiptsDirectory() const {
    return sys("/var/db/receipts");
}

std::vector<PathContext::FormatLocation> PathContext::formatLocations() const {
    std::vector<FormatLocation> out;
    // Eleven calls of `both` add two entries each, two of them for aax, and one system-only folder
    // follows: 23.
    out.reserve(23);
    auto both = [&](PluginFormat format, const std::string& rel, const char* ext) {
        out.push_back({format, sys("/" + rel), InstallScope::system, {ext}});
        out.push_back({format, user(rel), InstallScope::user, {ext}});
    };
    both(PluginFormat::vst3, "Library/Audio/Plug-Ins/VST3", "vst3");
    both(PluginFormat::vst2, "Library/Audio/Plug-Ins/VST", "vst");
    both(PluginFormat::audioUnit, "Library/Audio/Plug-Ins/Components", "component");
    both(PluginFormat::clap, "Library/Audio/Plug-Ins/CLAP", "clap");
    both(PluginFormat::lv2, "Library/Audio/Plug-Ins/LV2", "lv2");
    both(PluginFormat::mas, "Library/Audio/Plug-Ins/MAS", "bundle");
    both(PluginFormat::wpapi, "Library/Audio/Plug-Ins/WPAPI", "bundle");
    both(PluginFormat::hal, "Library/Audio/Plug-Ins/HAL", "driver");
    both(PluginFormat::rtas, "Library/Audio/Plug-Ins/Digidesign", "dpm");
    for (const char* sub : {"Plug-Ins", "Unused Plug-Ins"})
        both(PluginFormat::aax, std::string("Library/Application Support/Avid/Audio/") + sub, "aaxplugin");
    out.push_back(
        {PluginFormat::rtas, sys("/Library/Application Support/Digidesign/Plug-Ins"), InstallScope::system, {"dpm"}});
    return out;
}

} // namespace morvanel

namespace {

// The result depends on the order of mixing, so a root and a home that trade places generally hash
// differently.
size_t combined(size_t seed, size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

} // namespace

size_t std::hash<morvanel::PathContext>::operator()(const morvanel::PathContext& context) const noexcept {
    const std::hash<std::string> text;
    return combined(text(context.systemRoot), text(context.home));
}

size_t std::hash<morvanel::PathContext::FormatLocation>::operator()(
    const morvanel::PathContext::FormatLocation& location) const noexcept {
    const std::hash<std::string> text;
    size_t seed = std::hash<int>()(static_cast<int>(location.format));
    seed = combined(seed, text(location.path));
    seed = combined(seed, std::hash<int>()(static_cast<int>(location.scope)));
    // A set iterates in sorted order, so equal sets are mixed in the same sequence and equal
    // locations get equal hashes.
    for (const auto& extension : location.extensions) seed = combined(seed, text(extension));
    return seed;
}
