#include "Audio/ReadConfig.h"

#include "MorvanelCore/Platform/AudioIdentity.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvanel::probebay {
namespace {

/// The whole file when it is a regular file of at most `maxConfigFileSize` bytes. Opened without blocking, so
/// a FIFO in its place cannot hang the host.
std::optional<std::string> readSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> result;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
        static_cast<std::size_t>(info.st_size) <= maxConfigFileSize) {
        std::string bytes(maxConfigFileSize + 1, '\0');
        std::size_t used = 0;
        while (used < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            used += static_cast<std::size_t>(got);
        }
        if (used <= maxConfigFileSize) {
            bytes.resize(used);
            result = std::move(bytes);
        }
    }
    ::close(fd);
    return result;
}

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return {};
}

} // namespace

std::optional<nlohmann::json> readConfig(const std::string& file) {
    const auto bytes = readSmallFile(file);
    if (!bytes) return std::nullopt;
    auto value = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) return std::nullopt; // also a parse failure (discarded)
    return value;
}

std::optional<nlohmann::json> readConfig() {
    const std::string home = homeFolder();
    if (home.empty()) return std::nullopt;
    return readConfig(AudioIdentity::configFile(home));
}

LiveSetup LiveSetup::from(const nlohmann::json& config) {
    LiveSetup setup;
    setup.midiSource = "all";
    if (!config.is_object()) return setup;
    if (const auto uid = config.find("outputDeviceUID"); uid != config.end() && uid->is_string())
        setup.outputDeviceUID = uid->get<std::string>();
    if (const auto source = config.find("midiSource"); source != config.end() && source->is_string())
        setup.midiSource = source->get<std::string>();
    return setup;
}

} // namespace morvanel::probebay
