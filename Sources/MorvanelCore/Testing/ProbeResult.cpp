#include "MorvanelCore/Testing/ProbeResult.h"

#include "MorvanelCore/Catalogue/PluginInstance.h"

#include <chrono>
#include <cstdlib>
#include <functional>

namespace morvanel {

bool ProbeResult::isCurrent(const PluginInstance& instance) const {
    if (!fileDate && !instance.modified) return true;
    if (!fileDate || !instance.modified) return false;
    const auto apart = *fileDate > *instance.modified ? *fileDate - *instance.modified : *instance.modified - *fileDate;
    return apart < std::chrono::seconds{1};
}

ProbeResult ProbeResult::keepingSound(const std::optional<ProbeResult>& previous) const {
    if (sound == Sound::notPlayed && outcome != Outcome::failed && previous &&
        (previous->sound == Sound::heard || previous->sound == Sound::silent)) {
        ProbeResult kept = *this;
        kept.sound = previous->sound;
        return kept;
    }
    return *this;
}

} // namespace morvanel

size_t std::hash<morvanel::ProbeResult>::operator()(const morvanel::ProbeResult& r) const noexcept {
    size_t h = 0;
    auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(static_cast<size_t>(r.outcome));
    mix(r.detail ? std::hash<std::string>{}(*r.detail) : 1);
    mix(std::hash<long long>{}(r.date.time_since_epoch().count()));
    mix(r.usedRosetta ? 2 : 3);
    mix(r.fileDate ? std::hash<long long>{}(r.fileDate->time_since_epoch().count()) : 4);
    mix(r.sound ? static_cast<size_t>(*r.sound) + 16 : 5);
    if (r.kinds) {
        for (auto k : *r.kinds) mix(static_cast<size_t>(k) + 32);
    } else {
        mix(6);
    }
    return h;
}
