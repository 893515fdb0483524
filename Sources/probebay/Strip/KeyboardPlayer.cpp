#include "Strip/KeyboardPlayer.h"

namespace morvanel::probebay {

bool KeyboardPlayer::play(int note, InstrumentSignals& signals) {
    // Role: main thread.
    if (note < 0 || note > 127) note = -1;
    if (note == note_) return false;
    if (note_ >= 0) sendNoteOff(signals, static_cast<std::uint8_t>(note_));
    if (note >= 0) sendNoteOn(signals, static_cast<std::uint8_t>(note));
    note_ = note;
    return true;
}

} // namespace morvanel::probebay
