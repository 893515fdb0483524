// Live audio and MIDI through a private JACK server with its dummy driver.

#include "Audio/AudioOutput.h"
#include "Audio/LevelWatch.h"
#include "Audio/LiveAudio.h"
#include "JackServer.h"

#include "MorvanelCore/Platform/AudioIdentity.h"

#include <rtmidi/RtMidi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace morvanel::probebay {
namespace {

using namespace std::chrono_literals;

struct JackAudioTest : ::testing::Test {
    std::unique_ptr<morvanel::test::JackServer> server;
    InstrumentSignals signals;

    void SetUp() override {
        server = morvanel::test::JackServer::start();
        if (!server) GTEST_SKIP() << "jackd is not installed";
    }

    /// Runs the level timer for up to `ticks` ticks, returning the lines it sends.
    std::vector<std::string> watch(int ticks, std::size_t stopAfter = 2) {
        LevelWatch level;
        std::vector<std::string> lines;
        for (int i = 0; i < ticks && lines.size() < stopAfter; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(LevelWatch::periodMs));
            if (auto line = watchLevel(signals, level).line; !line.empty()) lines.push_back(line);
        }
        return lines;
    }
};

/// A 1000 Hz sine at 0.5 that starts at the first note-on it receives; counts its calls. One per test process
/// (each test runs in a process of its own under CTest; `reset` serves a run of the whole binary).
struct SineInstrument {
    std::atomic<bool> sounding{false};
    std::atomic<int> calls{0};
    std::atomic<std::uint32_t> largestBlock{0};
    std::uint64_t phase = 0; // audio thread only

    static SineInstrument& shared() {
        static SineInstrument instrument;
        return instrument;
    }

    static SineInstrument& reset() {
        auto& sine = shared();
        sine.sounding = false;
        sine.calls = 0;
        sine.largestBlock = 0;
        sine.phase = 0;
        return sine;
    }

    static void render(float* left, float* right, std::uint32_t frames, const MidiMessage* messages,
                       std::uint32_t count) {
        auto& self = shared();
        self.calls.fetch_add(1);
        if (frames > self.largestBlock.load()) self.largestBlock.store(frames);
        for (std::uint32_t i = 0; i < count; ++i)
            if (messages[i].status == 0x90 && messages[i].data2 > 0) self.sounding.store(true);
        for (std::uint32_t i = 0; i < frames; ++i, ++self.phase)
            left[i] = right[i] =
                self.sounding.load() ? 0.5f * std::sin(2.0 * M_PI * 1000.0 * double(self.phase) / 48000.0) : 0.0f;
    }

    RenderHook hook() { return &SineInstrument::render; }
};

TEST_F(JackAudioTest, ANoteOnTheSavedDeviceGivesNoteThenSound) {
    const auto device = AudioOutput::resolveDevice(std::string("jack:system"));
    ASSERT_TRUE(device.has_value());
    EXPECT_EQ(device->api, "jack");
    EXPECT_EQ(device->name, "system");

    SineInstrument& sine = SineInstrument::reset();
    AudioOutput output(signals);
    std::string error;
    ASSERT_TRUE(output.open(*device, sine.hook(), &error)) << error;
    EXPECT_TRUE(output.isRunning());
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (sine.calls.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_GT(sine.calls.load(), 0);
    EXPECT_EQ(signals.peak.load(), 0.0f); // silent until the note
    sendNoteOn(signals, testNote);
    EXPECT_EQ(watch(60), (std::vector<std::string>{"NOTE", "SOUND -6"}));
    EXPECT_LE(sine.largestBlock.load(), 1024u);
    output.close();
    EXPECT_FALSE(output.isRunning());
}

TEST_F(JackAudioTest, ASilentInstrumentGivesNoteOnly) {
    static std::atomic<int> calls{0};
    calls = 0;
    RenderHook silent = [](float* l, float* r, std::uint32_t n, const MidiMessage*, std::uint32_t) {
        calls.fetch_add(1);
        for (std::uint32_t i = 0; i < n; ++i) l[i] = r[i] = 0.0f;
    };
    InstrumentSignals& s = signals;
    AudioOutput output(s);
    const auto start =
        startLiveAudio(output, silent, nlohmann::json{{"outputDeviceUID", "jack:system"}, {"midiSource", "none"}});
    ASSERT_EQ(start.result, AudioStart::Result::playing) << start.error;
    EXPECT_EQ(start.deviceName, "system");
    EXPECT_EQ(start.midiSources, 0);
    sendNoteOn(signals, testNote);
    EXPECT_EQ(watch(12, 3), (std::vector<std::string>{"NOTE"}));
    EXPECT_GT(calls.load(), 0);
}

TEST_F(JackAudioTest, AMissingDeviceFailsToOpenCleanly) {
    // A stored device that is not there falls back to the default output of the default api.
    const auto fallback = AudioOutput::resolveDevice(std::string("jack:no such device"));
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(fallback->name, "system");
    EXPECT_EQ(AudioOutput::resolveDevice(std::nullopt)->name, "system");

    SineInstrument& sine = SineInstrument::reset();
    AudioOutput output(signals);
    const AudioOutput::Device missing[] = {
        {"jack", "no such device", fallback->index}, // the index is there, the device is not
        {"jack", "system", 999},
        {"nonsense", "system", 0},
    };
    for (const auto& device : missing) {
        std::string error;
        EXPECT_FALSE(output.open(device, sine.hook(), &error)) << device.api << ":" << device.name;
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(output.isRunning());
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sine.calls.load(), 0);
    // The same output still opens afterwards.
    EXPECT_TRUE(output.open(*fallback, sine.hook()));
}

TEST_F(JackAudioTest, AJackMidiNoteReachesTheRing) {
    RtMidiOut sender(RtMidi::UNIX_JACK, "mvnl-sender");
    sender.openVirtualPort("keys");
    std::string port;
    {
        RtMidiIn lister(RtMidi::UNIX_JACK, "mvnl-lister");
        for (unsigned i = 0; i < lister.getPortCount(); ++i)
            if (lister.getPortName(i).find("keys") != std::string::npos) port = lister.getPortName(i);
    }
    ASSERT_FALSE(port.empty());
    const std::int32_t id = AudioIdentity::midiSourceID("jack", port);

    AudioOutput output(signals);
    EXPECT_EQ(output.connectMidiSources("none"), 0);
    EXPECT_EQ(output.connectMidiSources(std::to_string(id == 12345 ? 54321 : 12345)),
              0); // not on this machine
    EXPECT_EQ(output.connectMidiSources(std::to_string(id)), 1);

    const std::vector<unsigned char> note{0x90, 60, 100};
    // The new connection takes effect at a later cycle of the server: send until the note arrives.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (signals.ring.waiting() == 0 && std::chrono::steady_clock::now() < deadline) {
        sender.sendMessage(&note);
        for (int i = 0; i < 20 && signals.ring.waiting() == 0; ++i) std::this_thread::sleep_for(10ms);
    }
    MidiMessage received[4];
    ASSERT_GE(signals.ring.take(received, 4), 1u);
    EXPECT_EQ(received[0].status, 0x90);
    EXPECT_EQ(received[0].data1, 60);
    EXPECT_EQ(received[0].data2, 100);
    EXPECT_TRUE(signals.notePlayed.load());
}

} // namespace
} // namespace morvanel::probebay
