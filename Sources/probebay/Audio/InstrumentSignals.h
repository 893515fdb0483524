#pragma once

#include "Audio/MidiRing.h"

#include <atomic>
#include <cstdint>

namespace morvanel::probebay {

/// What the strip, the MIDI inputs, the audio thread and the level timer share. The host keeps one for the
/// whole process.
struct InstrumentSignals {
    MidiRing ring;                       ///< writers: main and MIDI threads; reader: audio thread
    std::atomic<bool> notePlayed{false}; ///< set by any writer of a note-on; read by the level timer
    std::atomic<float> peak{0.0f};       ///< raised by the audio thread; taken and reset by the level timer
};

// The audio thread only touches these through lock-free atomics.
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<float>::is_always_lock_free &&
              std::atomic<std::uint32_t>::is_always_lock_free);

/// Velocity of the on-screen keyboard and the test note.
constexpr std::uint8_t noteVelocity = 100;
/// The test note: middle C, note-off after `testNoteLengthMs`.
constexpr std::uint8_t testNote = 60;
constexpr int testNoteLengthMs = 750;

/// Main or MIDI thread: writes a note-on (0x90, note, velocity) to the ring and marks that a note was played.
void sendNoteOn(InstrumentSignals& signals, std::uint8_t note, std::uint8_t velocity = noteVelocity);
/// Main or MIDI thread: writes a note-off (0x80, note, 0) to the ring.
void sendNoteOff(InstrumentSignals& signals, std::uint8_t note);

/// MIDI input thread: one message as the MIDI layer delivers it. A channel message (status 0x80 to 0xEF) goes
/// to the ring with its data bytes masked to 7 bits (missing bytes are 0); a note-on with a velocity above 0
/// marks that a note was played. System messages and stray data bytes are skipped.
void connectMidi(const unsigned char* bytes, std::size_t size, InstrumentSignals& signals);

} // namespace morvanel::probebay
