#include "Audio/RenderOutput.h"

#include "Audio/Decibels.h"
#include "Audio/LevelWatch.h"
#include "MorvanelCore/Support/ProbeLines.h"

#include <cmath>
#include <vector>

namespace morvanel::probebay {
namespace {

float sanitise(float* samples, std::uint32_t count) noexcept {
    float peak = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        float s = samples[i];
        if (!std::isfinite(s))
            s = 0;
        else if (s < -1)
            s = -1;
        else if (s > 1)
            s = 1;
        samples[i] = s;
        const float a = std::fabs(s);
        if (a > peak) peak = a;
    }
    return peak;
}

/// The peak of one offline block after the live path's sanitising. A block with any sample that is not finite is
/// a broken render and counts as silent: an instrument that only puts out infinities or NaNs was not heard.
float offlineBlockPeak(float* left, float* right, std::uint32_t count) noexcept {
    bool finite = true;
    for (std::uint32_t i = 0; i < count; ++i) finite = finite && std::isfinite(left[i]) && std::isfinite(right[i]);
    const float peak = std::fmax(sanitise(left, count), sanitise(right, count));
    return finite ? peak : 0.0f;
}

void raise(std::atomic<float>& shared, float value) noexcept {
    float current = shared.load(std::memory_order_relaxed);
    while (value > current &&
           !shared.compare_exchange_weak(current, value, std::memory_order_acq_rel, std::memory_order_relaxed)) {
    }
}

} // namespace

void renderOutput(float* left, float* right, std::uint32_t frames, RenderHook hook,
                  InstrumentSignals& signals) noexcept {
    // Role: audio thread.
    MidiMessage messages[maxMessagesPerCallback];
    const std::uint32_t n = signals.ring.take(messages, maxMessagesPerCallback);
    if (right == nullptr) right = left;
    for (std::uint32_t start = 0; start < frames;) {
        const std::uint32_t count = frames - start < maxBlockFrames ? frames - start : maxBlockFrames;
        if (hook) {
            hook(left + start, right + start, count, messages, start == 0 ? n : 0);
        } else {
            for (std::uint32_t i = 0; i < count; ++i) left[start + i] = right[start + i] = 0;
        }
        float peak = sanitise(left + start, count);
        if (right != left) peak = std::fmax(peak, sanitise(right + start, count));
        raise(signals.peak, peak);
        start += count;
    }
}

std::vector<std::string> offlineTestLines(RenderHook hook) {
    // Role: main thread.
    if (!hook) return {std::string(ProbeLines::kNoAudio)};
    std::vector<float> left(offlineBlockFrames, 0.0f), right(offlineBlockFrames, 0.0f);
    const MidiMessage note{0x90, testNote, noteVelocity};
    float peak = 0;
    for (std::uint32_t block = 0; block < offlineBlockCount; ++block) {
        hook(left.data(), right.data(), offlineBlockFrames, &note, block == 0 ? 1 : 0);
        peak = std::fmax(peak, offlineBlockPeak(left.data(), right.data(), offlineBlockFrames));
    }
    std::vector<std::string> lines{std::string(ProbeLines::kNote)};
    if (peak > LevelWatch::soundThreshold) lines.push_back(ProbeLines::line(ProbeLines::kSound, decibels(peak)));
    return lines;
}

} // namespace morvanel::probebay
