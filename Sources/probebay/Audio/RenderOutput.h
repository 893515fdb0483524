#pragma once

#include "Audio/InstrumentSignals.h"
#include "Audio/RenderHook.h"

#include <cstdint>
#include <string>
#include <vector>

namespace morvanel::probebay {

/// Live rendering.
constexpr std::uint32_t sampleRate = 48000;
constexpr std::uint32_t maxMessagesPerCallback = 256;
constexpr std::uint32_t maxBlockFrames = kMaxRenderFrames;

/// The output's render callback (audio thread): takes up to 256 waiting messages from the ring, renders
/// `frames` frames with `hook` in blocks of at most 1024 (the messages go with the first block), then
/// sanitises every sample in place (NaN and infinities become 0, the rest is clamped to [-1, 1]) and raises
/// the shared peak to the block's largest absolute sample with an atomic maximum. Without a hook the buffers
/// are silenced. `right` may equal `left` for a one-channel output. Never locks, allocates or writes a line.
void renderOutput(float* left, float* right, std::uint32_t frames, RenderHook hook,
                  InstrumentSignals& signals) noexcept;

/// The instrument check of a check run.
constexpr std::uint32_t offlineBlockFrames = 512;
constexpr std::uint32_t offlineBlockCount = 60;

/// Renders 60 blocks of 512 frames with a note-on (0x90, 60, 100) in the first block only, and returns the
/// lines to send: "NOAUDIO" without a hook; otherwise "NOTE", then "SOUND <dB>" when the peak is above the sound
/// threshold. The samples are sanitised as the live path does (clamped to [-1, 1]), and a block holding any sample
/// that is not finite counts as silent. Main thread.
std::vector<std::string> offlineTestLines(RenderHook hook);

} // namespace morvanel::probebay
