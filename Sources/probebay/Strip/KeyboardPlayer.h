#pragma once

#include "Audio/InstrumentSignals.h"

namespace morvanel::probebay {

/// The note the on-screen keyboard holds under the mouse; only one sounds at a time. Main thread.
class KeyboardPlayer {
public:
    /// The held note, -1 for none.
    int note() const { return note_; }

    /// Moves the held note to `note` (-1 releases it): nothing when it is already held; otherwise a note-off
    /// for the old note, then a note-on for the new one. Returns whether the held note changed (redraw).
    bool play(int note, InstrumentSignals& signals);

private:
    int note_ = -1;
};

} // namespace morvanel::probebay
