#include "MorvanelCore/Support/PathText.h"

namespace morvanel {
namespace {

/// The path without trailing slashes, except that a path of slashes only stays "/".
std::string_view trimmed(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

} // namespace

std::string PathText::lastComponent(std::string_view path) {
    path = trimmed(path);
    if (path == "/") return "/";
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string PathText::deletingLastComponent(std::string_view path) {
    path = trimmed(path);
    if (path == "/") return "/";
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return "";
    return std::string(trimmed(path.substr(0, slash == 0 ? 1 : slash)));
}

std::string PathText::extension(std::string_view path) {
    const std::string name = lastComponent(path);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    return name.substr(dot + 1);
}

std::string PathText::deletingExtension(std::string_view path) {
    const std::string ext = extension(path);
    path = trimmed(path);
    if (ext.empty()) return std::string(path);
    return std::string(path.substr(0, path.size() - ext.size() - 1));
}

} // namespace morvanel
