#pragma once

#include "Audio/InstrumentSignals.h"

#include <string>

namespace morvanel::probebay {

/// What one tick of the level timer shows and says.
struct LevelTick {
    float meter = 0;  ///< the level meter's value: the square root of the peak, 0 when there is none
    std::string line; ///< "NOTE", "SOUND <dB>" or "" for nothing to send
};

/// The level timer's bookkeeping (main thread): "NOTE" at the first tick after the first note from any
/// source, then "SOUND <dB>" at the first later tick whose peak is above the threshold; each once per run.
/// The peak taken on the tick that sends "NOTE" is kept and counts for the next tick, so an instrument whose
/// sound is over before that tick is still heard.
class LevelWatch {
public:
    static constexpr float soundThreshold = 0.00001f; ///< -100 dB
    static constexpr int periodMs = 50;

    LevelTick tick(float peak, bool notePlayed);

    bool noteReported() const { return noteReported_; }
    bool soundReported() const { return soundReported_; }

private:
    bool noteReported_ = false;
    bool soundReported_ = false;
    float heldPeak_ = 0; ///< the peak of the "NOTE" tick, for the tick after it
};

/// One tick of the level timer (main thread): takes the peak with one exchange against 0 and feeds `watch`.
LevelTick watchLevel(InstrumentSignals& signals, LevelWatch& watch);

} // namespace morvanel::probebay
