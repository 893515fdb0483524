#include "Audio/InstrumentSignals.h"

namespace morvanel::probebay {

void sendNoteOn(InstrumentSignals& signals, std::uint8_t note, std::uint8_t velocity) {
    signals.ring.write({0x90, static_cast<std::uint8_t>(note & 0x7f), static_cast<std::uint8_t>(velocity & 0x7f)});
    signals.notePlayed.store(true, std::memory_order_release);
}

void sendNoteOff(InstrumentSignals& signals, std::uint8_t note) {
    signals.ring.write({0x80, static_cast<std::uint8_t>(note & 0x7f), 0});
}

void connectMidi(const unsigned char* bytes, std::size_t size, InstrumentSignals& signals) {
    // Role: MIDI input thread.
    if (bytes == nullptr || size == 0) return;
    const std::uint8_t status = bytes[0];
    if (status < 0x80 || status >= 0xf0) return;
    const MidiMessage message{status, static_cast<std::uint8_t>(size > 1 ? bytes[1] & 0x7f : 0),
                              static_cast<std::uint8_t>(size > 2 ? bytes[2] & 0x7f : 0)};
    signals.ring.write(message);
    if ((status & 0xf0) == 0x90 && message.data2 != 0) signals.notePlayed.store(true, std::memory_order_release);
}

} // namespace morvanel::probebay
