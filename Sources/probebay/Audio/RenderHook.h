#pragma once

#include <cstdint>
#include <functional>

namespace morvanel {

/// A MIDI 1.0 channel message: status byte, first data byte, second data byte.
struct MidiMessage {
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
};

/// Renders the plug-in for `frames` frames (never more than 1024) into two buffers of 32-bit float samples;
/// the `count` messages are all due at the first frame of the block. Audio thread.
using RenderHook = std::function<void(float* left, float* right, std::uint32_t frames,
                                      const MidiMessage* messages, std::uint32_t count)>;

} // namespace morvanel
