// The audio setup file as the application reads it, and the stored MIDI source setting as the host reads it.

#include "MorvanelCore/Platform/AudioIdentity.h"
#include "MorvanelCore/Testing/AudioConfig.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (const auto config = morvanel::AudioConfig::fromJson(value)) {
        (void)morvanel::AudioIdentity::settingValue(config->midiSource);
        (void)config->toJson();
    }
    (void)morvanel::AudioIdentity::settingValue(text);
    std::string api, name;
    (void)morvanel::AudioIdentity::splitOutputDeviceUID(text, api, name);
    return 0;
}
