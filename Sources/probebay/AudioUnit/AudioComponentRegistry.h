#pragma once

// The system's register of Audio Unit components. Audio Units exist only on macOS, whose component manager
// fills the register; this system has no Audio Unit runtime, so its register holds no components.

#include "AudioUnit/AudioComponentDescription.h"

#include <optional>
#include <string>

namespace morvanel::probebay {

/// A registered component: what it is and the name the system gives it (empty for none).
struct AudioComponentInfo {
    AudioComponentDescription description;
    std::string name;
};

class AudioComponentRegistry {
public:
    virtual ~AudioComponentRegistry() = default;

    /// The first registered component matching `wanted`, or none.
    virtual std::optional<AudioComponentInfo> findFirst(const AudioComponentDescription& wanted) const = 0;

    /// Whether `component` matches `wanted`: type, subtype and manufacturer equal, a 0 field of `wanted`
    /// matching any value.
    static bool matches(const AudioComponentDescription& wanted, const AudioComponentDescription& component);

    /// This system's register: empty.
    static const AudioComponentRegistry& system();
};

} // namespace morvanel::probebay
