#pragma once

#include <cstdint>

namespace morvanel::probebay {

/// One MIDI 1.0 channel message: status byte, first data byte, second data byte.
struct MidiMessage {
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
};

/// The largest block a render hook is ever asked for.
inline constexpr std::uint32_t kMaxRenderFrames = 1024;

/// Renders the plug-in for `frames` frames (at most kMaxRenderFrames) into two buffers of 32-bit float samples,
/// with the `count` messages all due at the first frame of the block. Audio thread (live) or main thread
/// (offline test); never locks, allocates or writes a report line.
using RenderHook = void (*)(float* left, float* right, std::uint32_t frames, const MidiMessage* messages,
                            std::uint32_t count);

} // namespace morvanel::probebay
