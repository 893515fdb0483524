#include "Audio/Decibels.h"
#include "Audio/LevelWatch.h"
#include "Audio/RenderOutput.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

namespace morvanel::probebay {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST(DecibelsTest, RoundsTwentyLog10) {
    const std::pair<float, const char*> cases[] = {
        {0.5f, "-6"}, {1.0f, "0"},    {2.0f, "6"},      {0.00001f, "-100"},
        {inf, "inf"}, {0.0f, "-inf"}, {0.99999f, "-0"}, {FLT_MAX, "771"},
    };
    for (const auto& [peak, text] : cases) EXPECT_EQ(decibels(peak), text) << peak;
}

TEST(LevelWatchTest, NoteThenSoundOnceEach) {
    LevelWatch watch;
    EXPECT_EQ(watch.tick(0.5f, false).line, ""); // sound before any note: shown, not reported
    EXPECT_NEAR(watch.tick(0.5f, false).meter, 0.7071f, 1e-4f);
    EXPECT_EQ(watch.tick(0.0f, true).line, "NOTE");
    EXPECT_EQ(watch.tick(0.000005f, true).line, ""); // below the threshold
    EXPECT_EQ(watch.tick(0.5f, true).line, "SOUND -6");
    EXPECT_EQ(watch.tick(1.0f, true).line, "");
    EXPECT_EQ(watch.tick(0.0f, true).meter, 0.0f);

    LevelWatch silent;
    std::vector<std::string> lines;
    for (int i = 0; i < 20; ++i)
        if (auto line = silent.tick(0.0f, i >= 3).line; !line.empty()) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"NOTE"}));
}

// An instrument that sounds at 0.5 for the 20 ms (960 frames) after each note-on it receives, then falls
// silent.
struct PercussiveInstrument {
    std::uint32_t sounding = 0; // frames left to sound
    void operator()(float* left, float* right, std::uint32_t frames, const MidiMessage* messages, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i)
            if ((messages[i].status & 0xf0) == 0x90 && messages[i].data2 > 0) sounding = 960;
        for (std::uint32_t i = 0; i < frames; ++i) {
            left[i] = right[i] = sounding > 0 ? 0.5f : 0.0f;
            if (sounding > 0) --sounding;
        }
    }
};

TEST(LevelWatchTest, ShortSoundOnTheNoteTickIsStillReported) {
    // Simulated time: output callbacks of 256 frames, a level tick every 2400 frames (50 ms at 48000 Hz). The
    // note arrives right after a tick, so its whole sound is over before the tick that sends "NOTE".
    InstrumentSignals signals;
    LevelWatch watch;
    static PercussiveInstrument instrument;
    RenderHook hook = [](float* l, float* r, std::uint32_t n, const MidiMessage* m, std::uint32_t c) {
        instrument(l, r, n, m, c);
    };
    std::vector<float> left(256), right(256);
    std::vector<std::string> lines;
    std::vector<float> tickPeaks;
    std::uint32_t frame = 0;
    for (int tick = 0; tick < 6; ++tick) {
        if (tick == 1) sendNoteOn(signals, 60);
        for (std::uint32_t end = frame + 2400; frame < end; frame += 256)
            renderOutput(left.data(), right.data(), 256, hook, signals);
        tickPeaks.push_back(signals.peak.load());
        if (auto line = watchLevel(signals, watch).line; !line.empty()) lines.push_back(line);
    }
    EXPECT_EQ(tickPeaks[1], 0.5f); // the whole sound fell into the "NOTE" tick...
    EXPECT_EQ(tickPeaks[2], 0.0f); // ...and the next tick on its own hears nothing
    EXPECT_EQ(lines, (std::vector<std::string>{"NOTE", "SOUND -6"}));
}

TEST(RenderOutputTest, BlocksOfAtMost1024WithTheMessagesFirst) {
    InstrumentSignals signals;
    for (int i = 0; i < 300; ++i) signals.ring.write({0x90, static_cast<std::uint8_t>(i % 128), 1});
    static std::vector<std::pair<std::uint32_t, std::uint32_t>> calls; // frames, messages
    static std::vector<int> firstNotes;
    RenderHook hook = [](float* l, float* r, std::uint32_t n, const MidiMessage* m, std::uint32_t c) {
        calls.emplace_back(n, c);
        if (c > 0) firstNotes.push_back(m[0].data1);
        for (std::uint32_t i = 0; i < n; ++i) l[i] = r[i] = 0.25f;
    };
    std::vector<float> left(4100), right(4100);
    renderOutput(left.data(), right.data(), 4096, hook, signals);
    EXPECT_EQ(calls,
              (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1024, 256}, {1024, 0}, {1024, 0}, {1024, 0}}));
    renderOutput(left.data(), right.data(), 100, hook, signals);
    EXPECT_EQ(calls.back(), (std::pair<std::uint32_t, std::uint32_t>{100, 44}));
    EXPECT_EQ(firstNotes, (std::vector<int>{0, 256 % 128}));
    EXPECT_EQ(signals.peak.load(), 0.25f);
}

TEST(RenderOutputTest, SanitisesSamplesAndOnlyRaisesThePeak) {
    InstrumentSignals signals;
    signals.peak = 0.9f;
    static const std::vector<float> wrote = {nan, 1.5f, -inf, inf, -3.0f, 0.25f, -0.5f, nan};
    RenderHook hook = [](float* l, float* r, std::uint32_t n, const MidiMessage*, std::uint32_t) {
        for (std::uint32_t i = 0; i < n; ++i) {
            l[i] = wrote[i];
            r[i] = -wrote[i];
        }
    };
    std::vector<float> left(8), right(8);
    renderOutput(left.data(), right.data(), 8, hook, signals);
    const std::vector<float> played = {0, 1, 0, 0, -1, 0.25f, -0.5f, 0};
    EXPECT_EQ(left, played);
    for (auto& s : right) s = -s + 0.0f;
    EXPECT_EQ(right, played);
    EXPECT_EQ(signals.peak.load(), 1.0f);

    // A NaN does not move the meter; a lower peak never lowers it; no hook is silence.
    signals.peak = 0.0f;
    RenderHook nanOnly = [](float* l, float* r, std::uint32_t n, const MidiMessage*, std::uint32_t) {
        for (std::uint32_t i = 0; i < n; ++i) l[i] = r[i] = nan;
    };
    renderOutput(left.data(), left.data(), 8, nanOnly, signals); // one buffer for both channels
    EXPECT_EQ(signals.peak.load(), 0.0f);
    signals.peak = 0.75f;
    renderOutput(left.data(), right.data(), 8, hook, signals);
    EXPECT_EQ(signals.peak.load(), 1.0f);
    left.assign(8, 0.7f);
    renderOutput(left.data(), right.data(), 8, nullptr, signals);
    EXPECT_EQ(left, std::vector<float>(8, 0.0f));
}

/// A render hook writing `value` into every sample.
template <float value>
void constant(float* left, float* right, std::uint32_t frames, const MidiMessage*, std::uint32_t) {
    for (std::uint32_t i = 0; i < frames; ++i) left[i] = right[i] = value;
}

TEST(OfflineTest, LinesFromTheRenderedPeak) {
    EXPECT_EQ(offlineTestLines(nullptr), (std::vector<std::string>{"NOAUDIO"}));
    EXPECT_EQ(offlineTestLines(&constant<0.0f>), (std::vector<std::string>{"NOTE"}));
    EXPECT_EQ(offlineTestLines(&constant<nan>), (std::vector<std::string>{"NOTE"}));
    // Clamped as the live output is; a broken render (infinities, NaNs) is never heard.
    EXPECT_EQ(offlineTestLines(&constant<2.0f>), (std::vector<std::string>{"NOTE", "SOUND 0"}));
    EXPECT_EQ(offlineTestLines(&constant<0.5f>), (std::vector<std::string>{"NOTE", "SOUND -6"}));
    EXPECT_EQ(offlineTestLines(&constant<-inf>), (std::vector<std::string>{"NOTE"}));
    EXPECT_EQ(offlineTestLines(&constant<inf>), (std::vector<std::string>{"NOTE"}));

    // Block by block: a loud block with one infinite sample is silent; a clean quiet block still counts.
    static int block;
    block = 0;
    RenderHook mixed = [](float* l, float* r, std::uint32_t n, const MidiMessage*, std::uint32_t) {
        const int b = block++;
        for (std::uint32_t i = 0; i < n; ++i) l[i] = r[i] = b == 0 ? 0.9f : b == 1 ? 0.1f : 0.0f;
        if (b == 0) r[n - 1] = inf;
    };
    EXPECT_EQ(offlineTestLines(mixed), (std::vector<std::string>{"NOTE", "SOUND -20"}));

    static std::vector<std::uint32_t> counts;
    RenderHook recorder = [](float*, float*, std::uint32_t n, const MidiMessage* m, std::uint32_t c) {
        EXPECT_EQ(n, 512u);
        if (c == 1) {
            EXPECT_EQ((std::vector<int>{m[0].status, m[0].data1, m[0].data2}), (std::vector<int>{0x90, 60, 100}));
        }
        counts.push_back(c);
    };
    offlineTestLines(recorder);
    ASSERT_EQ(counts.size(), 60u);
    EXPECT_EQ(counts[0], 1u);
    EXPECT_EQ(std::count(counts.begin(), counts.end(), 0u), 59);
}

} // namespace
} // namespace morvanel::probebay
