#include "MorvanelCore/Testing/AudioConfigStore.h"

#include "MorvanelCore/Platform/AudioIdentity.h"
#include "MorvanelCore/Support/FileBytes.h"
#include "MorvanelCore/Support/JsonWriter.h"

#include <stdexcept>

namespace morvanel {

AudioConfigStore::AudioConfigStore(const PathContext& context) : file(AudioIdentity::configFile(context.home)) {}

std::optional<AudioConfig> AudioConfigStore::load() const {
    const auto bytes = FileBytes::whole(file, maxFileSize);
    if (!bytes) return std::nullopt;
    const auto value = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return AudioConfig::fromJson(value);
}

void AudioConfigStore::save(const AudioConfig& config) const {
    std::string text;
    try {
        text = JsonWriter::text(config.toJson());
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("cannot encode the audio setup: ") + e.what());
    }
    std::string error;
    if (!writeFileAtomically(file, text, &error)) throw std::runtime_error(error);
}

} // namespace morvanel
