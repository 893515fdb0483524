#include "AudioUnit/AudioComponentDescription.h"

#include "AudioUnit/MacRoman.h"
#include "MorvanelCore/Platform/InfoPlist.h"
#include "MorvanelCore/Support/FileBytes.h"

#include <cmath>

namespace morvanel::probebay {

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

std::uint32_t FourCC::fourCC(const PlistValue* value) {
    if (!value) {
        return 0;
    }
    switch (value->type) {
    case PlistValue::Type::integer:
        return static_cast<std::uint32_t>(value->integer); // the low 32 bits, also of a negative number
    case PlistValue::Type::real: {
        const double number = value->real;
        if (!std::isfinite(number) || number <= -1.0 || number >= 4294967296.0) {
            return 0;
        }
        return static_cast<std::uint32_t>(std::trunc(number));
    }
    case PlistValue::Type::string: return fourCC(std::string_view(value->string));
    default: return 0;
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
    if (bytes.size() > kMaxInfoPlistBytes) {
        return std::nullopt;
    }
    const auto root = InfoPlist::parse(bytes);
    if (!root || !root->isDictionary()) {
        return std::nullopt;
    }
    const PlistValue* components = root->value("AudioComponents");
    if (!components || components->type != PlistValue::Type::array || components->array.empty()) {
        return std::nullopt;
    }
    const PlistValue& first = components->array.front();
    if (!first.isDictionary()) {
        return std::nullopt;
    }
    AudioComponentDescription description;
    description.componentType = FourCC::fourCC(first.value("type"));
    description.componentSubType = FourCC::fourCC(first.value("subtype"));
    description.componentManufacturer = FourCC::fourCC(first.value("manufacturer"));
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
    const auto bytes = FileBytes::whole(infoPath, kMaxInfoPlistBytes);
    if (!bytes) {
        return std::nullopt;
    }
    return fromInfoPlist(*bytes);
}

} // namespace morvanel::probebay
