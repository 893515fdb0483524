/*
 * Compares a stored result with its file, carries a sound verdict over to a newer result, and
 * hashes results. None of these changes the result it is called on: `keepingSound` returns a copy.
 * The hash covers the same fields as the defaulted equality, so equal results hash alike.
 */
#include "MorvanelCore/Testing/ProbeResult.h"

#include "MorvanelCore/Model/PluginInstance.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>

namespace morvanel {

bool ProbeResult::isCurrent(const PluginInstance& instance) const {
    if (!fileDate && !instance.modified) return true;
    if (!fileDate || !instance.modified) return false;
    // Two dates near the ends of the clock's range are further apart than its signed count can hold: the
    // distance is taken unsigned, where it always fits.
    const auto a = static_cast<uint64_t>(fileDate->time_since_epoch().count());
    const auto b = static_cast<uint64_t>(instance.modified->time_since_epoch().count());
    // Unsigned subtraction wraps, so counts of 5 and -3 still give 8.
    const uint64_t apart = *fileDate > *instance.modified ? a - b : b - a;
    // The store writes dates without fractions, so a date read back may differ from the file's by
    // part of a second.
    return apart < static_cast<uint64_t>(std::chrono::duration_cast<Date::duration>(std::chrono::seconds{1}).count());
}

ProbeResult ProbeResult::keepingSound(const std::optional<ProbeResult>& previous) const {
    if (sound == Sound::notPlayed && outcome != Outcome::failed && previous &&
        (previous->sound == Sound::heard || previous->sound == Sound::silent)) {
        // Only the sound is carried over; date, outcome and the rest stay those of the new run.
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
    // An absent field mixes in a constant instead of being skipped.
    mix(r.detail ? std::hash<std::string>{}(*r.detail) : 1);
    mix(std::hash<long long>{}(r.date.time_since_epoch().count()));
    mix(r.usedRosetta ? 2 : 3);
    mix(r.fileDate ? std::hash<long long>{}(r.fileDate->time_since_epoch().count()) : 4);
    mix(r.sound ? static_cast<size_t>(*r.sound) + 16 : 5);
    if (r.kinds) {
        // The set iterates in sorted order, so equal sets mix alike however they were filled.
        for (auto k : *r.kinds) mix(static_cast<size_t>(k) + 32);
    } else {
        mix(6);
    }
    return h;
}
