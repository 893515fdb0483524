/*
 * Finds the bundle folder by cutting an executable's path at its slashes, then reads property list
 * values below that folder. The version and build lookups both go through infoString, which yields
 * nothing for an empty path, so outside a bundle they fall back to "?" and 0.
 */
#include "Morvanel/Model/App/AppBundle.h"

#include "MorvanelCore/Platform/InfoPlist.h"

#include <charconv>
#include <climits>
#include <unistd.h>

namespace morvanel {
namespace {

std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

AppBundle AppBundle::containing(const std::string& executable) {
    const std::string macOS = parentOf(executable);
    const std::string contents = parentOf(macOS);
    if (lastComponent(macOS) != "MacOS" || lastComponent(contents) != "Contents") return {};
    // "/A/M.app/Contents/MacOS/x" gives macOS "/A/M.app/Contents/MacOS", contents
    // "/A/M.app/Contents" and the path "/A/M.app".
    return {parentOf(contents)};
}

AppBundle AppBundle::main() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // readlink writes no terminating null, so the string below must be built from the returned
    // length.
    if (n <= 0) return {};
    return containing(std::string(buffer, static_cast<size_t>(n)));
}

std::string AppBundle::hostExecutable() const {
    return path + "/" + kHostPath;
}

std::string AppBundle::infoPlist() const {
    return path + "/Contents/Info.plist";
}

std::optional<std::string> AppBundle::infoString(const std::string& key) const {
    if (path.empty()) return std::nullopt;
    const auto plist = InfoPlist::readDictionary(infoPlist());
    if (!plist) return std::nullopt;
    return plist->stringValue(key);
}

std::string AppBundle::version() const {
    return infoString("CFBundleShortVersionString").value_or("?");
}

int64_t AppBundle::build() const {
    const auto text = infoString("CFBundleVersion");
    if (!text || text->empty()) return 0;
    int64_t value = 0;
    const char* end = text->data() + text->size();
    const auto [ptr, ec] = std::from_chars(text->data(), end, value);
    // from_chars stops at the first character that doesn't fit: "12.3" parses as 12 with ptr at
    // the dot, so the end check turns it into 0.
    if (ec != std::errc() || ptr != end) return 0;
    return value;
}

} // namespace morvanel
