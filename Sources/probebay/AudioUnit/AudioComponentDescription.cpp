#include "AudioUnit/AudioComponentDescription.h"

#include "AudioUnit/MacRoman.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace morvanel::probebay {

namespace {

// A regular file of at most `limit` bytes; a special file is never opened for reading.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        return std::nullopt;
    }
    std::optional<std::string> bytes;
    if (::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::size_t>(info.st_size) <= limit) {
        std::string data(static_cast<std::size_t>(info.st_size), '\0');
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

} // namespace

std::uint32_t FourCC::fourCC(std::string_view text) {
    const auto bytes = MacRoman::encode(text);
    if (!bytes || bytes->size() != 4) {
        return 0;
    }
    std::uint32_t code = 0;
    for (const char byte : *bytes) {
        code = (code << 8) | static_cast<unsigned char>(byte);
    }
    return code;
}

std::uint32_t FourCC::fourCC(plist_t value) {
    if (!value) {
        return 0;
    }
    switch (plist_get_node_type(value)) {
    case PLIST_UINT: {
        std::uint64_t number = 0;
        plist_get_uint_val(value, &number);
        return static_cast<std::uint32_t>(number); // the low 32 bits, also of a negative number
    }
    case PLIST_REAL: {
        double number = 0;
        plist_get_real_val(value, &number);
        if (!std::isfinite(number) || number <= -1.0 || number >= 4294967296.0) {
            return 0;
        }
        return static_cast<std::uint32_t>(std::trunc(number));
    }
    case PLIST_STRING: {
        char* text = nullptr;
        plist_get_string_val(value, &text);
        if (!text) {
            return 0;
        }
        const std::uint32_t code = fourCC(std::string_view(text));
        std::free(text);
        return code;
    }
    default:
        return 0;
    }
}

std::optional<AudioComponentDescription> AudioComponentDescription::fromTriple(std::string_view triple) {
    std::string_view parts[3];
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const auto colon = triple.find(':', start);
        const std::string_view part =
            triple.substr(start, colon == std::string_view::npos ? triple.npos : colon - start);
        if (count == 3) {
            return std::nullopt; // a fourth part
        }
        parts[count++] = part;
        if (colon == std::string_view::npos) {
            break;
        }
        start = colon + 1;
    }
    if (count != 3) {
        return std::nullopt;
    }
    AudioComponentDescription description;
    description.componentType = FourCC::fourCC(parts[0]);
    description.componentSubType = FourCC::fourCC(parts[1]);
    description.componentManufacturer = FourCC::fourCC(parts[2]);
    return description;
}

std::optional<AudioComponentDescription> AudioComponentDescription::fromInfoPlist(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > kMaxInfoPlistBytes) {
        return std::nullopt;
    }
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    if (!root) {
        return std::nullopt;
    }
    const std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    if (plist_get_node_type(root) != PLIST_DICT) {
        return std::nullopt;
    }
    plist_t components = plist_dict_get_item(root, "AudioComponents");
    if (!components || plist_get_node_type(components) != PLIST_ARRAY ||
        plist_array_get_size(components) == 0) {
        return std::nullopt;
    }
    plist_t first = plist_array_get_item(components, 0);
    if (!first || plist_get_node_type(first) != PLIST_DICT) {
        return std::nullopt;
    }
    AudioComponentDescription description;
    description.componentType = FourCC::fourCC(plist_dict_get_item(first, "type"));
    description.componentSubType = FourCC::fourCC(plist_dict_get_item(first, "subtype"));
    description.componentManufacturer = FourCC::fourCC(plist_dict_get_item(first, "manufacturer"));
    if (description.componentType == 0) {
        return std::nullopt;
    }
    return description;
}

std::optional<AudioComponentDescription> AudioComponentDescription::fromBundle(const std::string& path) {
    std::string infoPath = path;
    if (infoPath.empty() || infoPath.back() != '/') {
        infoPath += '/';
    }
    infoPath += "Contents/Info.plist";
    const auto bytes = readSmallFile(infoPath, kMaxInfoPlistBytes);
    if (!bytes) {
        return std::nullopt;
    }
    return fromInfoPlist(*bytes);
}

} // namespace morvanel::probebay
