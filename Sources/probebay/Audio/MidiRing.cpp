#include "Audio/MidiRing.h"

#include <thread>

namespace morvanel::probebay {

bool MidiRing::write(MidiMessage message) noexcept {
    // Role: main thread or a MIDI input thread; never the audio thread.
    for (unsigned spins = 0; writing_.test_and_set(std::memory_order_acquire); ++spins) {
        if (spins >= 64) std::this_thread::yield(); // the holder may have been preempted
    }
    const std::uint32_t written = write_.load(std::memory_order_relaxed);
    const bool stored = written - read_.load(std::memory_order_acquire) < capacity;
    if (stored) {
        slots_[written % capacity] = message;
        write_.store(written + 1, std::memory_order_release); // publishes the slot to the reader
    }
    writing_.clear(std::memory_order_release);
    return stored;
}

std::uint32_t MidiRing::take(MidiMessage* out, std::uint32_t max) noexcept {
    // Role: audio thread.
    const std::uint32_t read = read_.load(std::memory_order_relaxed);
    const std::uint32_t available = write_.load(std::memory_order_acquire) - read;
    const std::uint32_t n = available < max ? available : max;
    for (std::uint32_t k = 0; k < n; ++k) out[k] = slots_[(read + k) % capacity];
    read_.store(read + n, std::memory_order_release); // hands the slots back to the writers
    return n;
}

std::uint32_t MidiRing::waiting() const noexcept {
    return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire);
}

} // namespace morvanel::probebay
