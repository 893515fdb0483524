#include "MorvanelCore/Platform/OSRelease.h"

#include "MorvanelCore/Support/FileBytes.h"

#include <string_view>

namespace morvanel {

std::filesystem::path OSRelease::livePath() {
    std::error_code ec;
    if (std::filesystem::exists("/etc/os-release", ec)) return "/etc/os-release";
    return "/usr/lib/os-release";
}

std::optional<std::string> OSRelease::versionID(const std::filesystem::path& path) {
    const auto text = FileBytes::whole(path.string(), 64 * 1024);
    if (!text) return std::nullopt;
    std::string_view rest(*text);
    while (!rest.empty()) {
        const size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        constexpr std::string_view key = "VERSION_ID=";
        if (line.substr(0, key.size()) != key) continue;
        std::string_view value = line.substr(key.size());
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.remove_suffix(1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::nullopt;
}

} // namespace morvanel
