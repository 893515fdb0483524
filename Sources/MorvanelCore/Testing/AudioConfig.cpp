#include "MorvanelCore/Testing/AudioConfig.h"

namespace morvanel {

nlohmann::json AudioConfig::toJson() const {
    nlohmann::json object = nlohmann::json::object();
    object["midiSource"] = midiSource;
    if (outputDeviceUID) object["outputDeviceUID"] = *outputDeviceUID;
    return object;
}

std::optional<AudioConfig> AudioConfig::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto source = value.find("midiSource");
    if (source == value.end() || !source->is_string()) return std::nullopt;
    AudioConfig config;
    config.midiSource = source->get<std::string>();
    const auto uid = value.find("outputDeviceUID");
    if (uid != value.end() && !uid->is_null()) {
        if (!uid->is_string()) return std::nullopt;
        config.outputDeviceUID = uid->get<std::string>();
    }
    return config;
}

} // namespace morvanel
