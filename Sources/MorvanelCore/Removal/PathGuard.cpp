/*
 * Builds its lists of guarded and allowed folders once, then judges each path against them, first
 * as written and then in its physical form. A path passes only when both forms are valid, match no
 * guarded entry and lie strictly inside an allowed root. Entries and candidates go through the
 * same `PathKey::make`, so plain text comparison is enough.
 */
#include "MorvanelCore/Removal/PathGuard.h"

#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Platform/PathContext.h"
#include "MorvanelCore/Support/Localization.h"
#include "MorvanelCore/Support/PathKey.h"

namespace morvanel {
namespace {

// The slash after the prefix is required: "/a/Logs" holds "/a/Logs/x", but neither "/a/Logs2" nor
// itself. The size test also keeps the index within the key.
bool startsWithFolder(std::string_view key, std::string_view folder) {
    return key.size() > folder.size() && key.compare(0, folder.size(), folder) == 0 && key[folder.size()] == '/';
}

/// Not absolute, a NUL byte, a "." or ".." component, or a trailing slash. No real path holds a NUL byte: every
/// system call would act on the text before it while the checks below judge the whole text. A trailing slash would
/// let a link pass as itself while every file operation on the path acts on the link's target, so it is refused
/// outright.
bool isInvalid(std::string_view path) {
    if (path.empty() || path.front() != '/') return true;
    if (path.find('\0') != std::string_view::npos) return true;
    if (path.size() > 1 && path.back() == '/') return true;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(start, end - start);
        // Whole components are compared, so names such as ".hidden" or "..x" pass.
        if (component == "." || component == "..") return true;
        start = end + 1;
    }
    return false;
}

} // namespace

PathGuard::PathGuard(const PathContext& context) {
    const std::string& root = context.systemRoot;
    const std::string home = context.home + "/";

    for (const char* name : {"Audio", "Application Support", "Preferences", "Caches", "Logs", "LaunchAgents",
                             "LaunchDaemons", "PrivilegedHelperTools"})
        allowedRoots.push_back(PathKey::make(root + "/Library/" + name));
    for (const char* name : {"Audio", "Application Support", "Preferences", "Caches", "Logs", "LaunchAgents",
                             "Saved Application State", "HTTPStorages", "WebKit"})
        allowedRoots.push_back(PathKey::make(home + "Library/" + name));
    // On macOS /var is a link to /private/var, so the written and the physical form of a receipt's
    // path can differ; both must lie inside an allowed root.
    for (const char* path : {"/Applications", "/Users/Shared", "/var/db/receipts", "/private/var/db/receipts"})
        allowedRoots.push_back(PathKey::make(root + path));
    for (const char* name : {"Applications", "Music", "Documents"}) allowedRoots.push_back(PathKey::make(home + name));

    for (const auto& location : context.formatLocations()) neverRemove.insert(PathKey::make(location.path));
    // Some of these lie strictly inside an allowed root, as Audio/Plug-Ins does inside Audio, and
    // the root checks alone would let them go.
    for (const std::string& library : {root + "/Library", home + "Library"})
        for (const char* sub :
             {"/Audio/Plug-Ins", "/Audio/Presets", "/Audio", "/Application Support/Avid",
              "/Application Support/Avid/Audio", "/Application Support/Digidesign", "/Preferences/ByHost"})
            neverRemove.insert(PathKey::make(library + sub));
    for (const char* name :
         {"Music/Music", "Music/GarageBand", "Music/Logic", "Music/Audio Music Apps", "Music/iTunes"})
        neverRemove.insert(PathKey::make(home + name));

    for (const char* name : {"PACEAntiPiracy", "Syncrosoft", "Syncrosoft Soft-eLicenser", "iLok", "Apple", "Logic",
                             "GarageBand", "ProApps", "CrashReporter", "App Store"}) {
        neverTouchInside.push_back(PathKey::make(root + "/Library/Application Support/" + name));
        neverTouchInside.push_back(PathKey::make(home + "Library/Application Support/" + name));
    }
    // The removal history lies in this folder, and without it trashed items could not be put back.
    neverTouchInside.push_back(PathKey::make(home + "Library/Application Support/Morvanel"));
    neverTouchInside.push_back(PathKey::make(root + "/Applications/Utilities"));
}

std::optional<std::string> PathGuard::refusalOfLiteral(std::string_view path) const {
    if (isInvalid(path)) return tr("Invalid path");
    const std::string key = PathKey::make(path);
    if (neverRemove.count(key)) return tr("Folder shared by all plugins");
    for (const auto& entry : neverTouchInside)
        if (key == entry || startsWithFolder(key, entry)) return tr("Shared or system infrastructure");
    // This loop finishes before the next one starts, so a root that lay inside another root would
    // still be refused.
    for (const auto& entry : allowedRoots)
        if (key == entry) return tr("System folder");
    for (const auto& entry : allowedRoots)
        if (startsWithFolder(key, entry)) return std::nullopt;
    // Refusal is the default: a place that no list names is not removable.
    return tr("Outside the allowed locations");
}

std::optional<std::string> PathGuard::refusal(const std::string& path) const {
    if (auto literal = refusalOfLiteral(path)) return literal;
    // The resolved path goes through every check again, validity included, so an empty or relative
    // result is refused too.
    return refusalOfLiteral(FileProbe::physicalPath(path));
}

} // namespace morvanel
