#pragma once

#include "Audio/RenderHook.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace morvanel::probebay {

/// The fixed ring through which notes reach the audio thread. Several writers (main thread, MIDI input
/// threads) exclude each other with a spin flag; the one reader (audio thread) never waits, locks or
/// allocates. Counters run freely; a message's slot is its counter modulo the capacity.
class MidiRing {
public:
    static constexpr std::uint32_t capacity = 1024;

    /// Any writer thread. Stores the message, or drops it when `capacity` messages are unread (also a
    /// note-off). Returns whether it was stored.
    bool write(MidiMessage message) noexcept;

    /// Audio thread only. Copies up to `max` waiting messages, oldest first, into `out`, then frees their
    /// slots. Returns how many were copied.
    std::uint32_t take(MidiMessage* out, std::uint32_t max) noexcept;

    /// Messages written and not yet taken (any thread; a snapshot).
    std::uint32_t waiting() const noexcept;

private:
    std::array<MidiMessage, capacity> slots_{};
    std::atomic<std::uint32_t> write_{0}; ///< advanced by the writer holding `writing_`; read by the audio thread
    std::atomic<std::uint32_t> read_{0};  ///< advanced by the audio thread; read by writers
    std::atomic_flag writing_;            ///< held by one writer at a time (clear at construction)
};

} // namespace morvanel::probebay
