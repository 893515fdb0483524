#include "AudioUnit/AudioComponentRegistry.h"

namespace morvanel::probebay {

namespace {

class EmptyAudioComponentRegistry final : public AudioComponentRegistry {
public:
    std::optional<AudioComponentInfo> findFirst(const AudioComponentDescription&) const override {
        return std::nullopt;
    }
};

} // namespace

bool AudioComponentRegistry::matches(const AudioComponentDescription& wanted,
                                     const AudioComponentDescription& component) {
    const auto field = [](std::uint32_t want, std::uint32_t have) { return want == 0 || want == have; };
    return field(wanted.componentType, component.componentType) &&
           field(wanted.componentSubType, component.componentSubType) &&
           field(wanted.componentManufacturer, component.componentManufacturer);
}

const AudioComponentRegistry& AudioComponentRegistry::system() {
    static const EmptyAudioComponentRegistry registry;
    return registry;
}

} // namespace morvanel::probebay
