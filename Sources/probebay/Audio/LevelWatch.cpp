#include "Audio/LevelWatch.h"

#include "Audio/Decibels.h"
#include "MorvanelCore/Support/ProbeLines.h"

#include <algorithm>
#include <cmath>

namespace morvanel::probebay {

LevelTick LevelWatch::tick(float peak, bool notePlayed) {
    LevelTick result;
    result.meter = peak > 0 ? std::sqrt(peak) : 0.0f;
    if (notePlayed && !noteReported_) {
        noteReported_ = true;
        heldPeak_ = peak > 0 ? peak : 0.0f;
        result.line = ProbeLines::kNote;
        return result;
    }
    const float heard = std::max(peak > 0 ? peak : 0.0f, heldPeak_);
    heldPeak_ = 0;
    if (heard > soundThreshold && noteReported_ && !soundReported_) {
        soundReported_ = true;
        result.line = ProbeLines::line(ProbeLines::kSound, decibels(heard));
    }
    return result;
}

LevelTick watchLevel(InstrumentSignals& signals, LevelWatch& watch) {
    // Role: main thread (the level timer).
    const float peak = signals.peak.exchange(0.0f, std::memory_order_acq_rel);
    return watch.tick(peak, signals.notePlayed.load(std::memory_order_acquire));
}

} // namespace morvanel::probebay
