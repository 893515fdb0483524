/*
 * Runs AudioHardware against real audio libraries. The fixture starts a JACK server for each of
 * its tests, which then look for the server's output and for a MIDI port they open themselves. The
 * last test needs no server: it points JACK at a missing one, swaps standard error for a temporary
 * file and expects the complaints in the diagnostics sink instead.
 */
#include "JackServer.h"

#include "MorvanelCore/Platform/AudioHardware.h"
#include "MorvanelCore/Platform/AudioIdentity.h"

#include <rtmidi/RtMidi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace morvanel {
namespace {

struct AudioHardwareTest : ::testing::Test {
    std::unique_ptr<test::JackServer> server;

    void SetUp() override {
        server = test::JackServer::start();
        // A skip raised in SetUp also keeps the test body from running, so the bodies can count on
        // a server.
        if (!server) GTEST_SKIP() << "jackd is not installed";
    }
};

TEST_F(AudioHardwareTest, ListsTheJackOutputAndTheDefault) {
    const auto devices = AudioHardware::outputDevices();
    const AudioOutputDevice system{"jack:system", "system"};
    EXPECT_NE(std::find(devices.begin(), devices.end(), system), devices.end());
    for (const auto& device : devices) {
        EXPECT_FALSE(device.name.empty());
        EXPECT_EQ(device.id(), device.uid);
        EXPECT_TRUE(device.uid.ends_with(":" + device.name)) << device.uid;
    }
    EXPECT_EQ(AudioHardware::defaultOutputName(), "system");
}

TEST_F(AudioHardwareTest, ListsJackMidiSourcesWithTheSharedID) {
    RtMidiOut sender(RtMidi::UNIX_JACK, "mvnl-keys");
    // The port lasts only as long as sender, which therefore has to outlive the listing below.
    sender.openVirtualPort("keys");
    const auto sources = AudioHardware::midiSources();
    const auto keys = std::find_if(sources.begin(), sources.end(),
                                   [](const MidiSource& s) { return s.name.find("keys") != std::string::npos; });
    ASSERT_NE(keys, sources.end());
    EXPECT_EQ(keys->uniqueID, AudioIdentity::midiSourceID("jack", keys->name));
    EXPECT_EQ(keys->id(), std::to_string(keys->uniqueID));
}

TEST(AudioHardwareQuietTest, TheAudioLibrariesWriteNothingOnTheTerminalAndTellTheSink) {
    // No JACK server by that name and no sound card: both libraries have something to complain about.
    const char* before = std::getenv("JACK_DEFAULT_SERVER");
    // Copied, because setenv may invalidate the pointer from getenv; afterwards before serves only
    // as a null check.
    const std::string server = before ? before : "";
    ::setenv("JACK_DEFAULT_SERVER", "morvanel-no-such-server", 1);
    std::vector<std::string> lines;
    AudioHardware::setDiagnostics([&lines](const std::string& line) { lines.push_back(line); });

    char name[] = "/tmp/morvanel-stderr-XXXXXX";
    const int captured = ::mkstemp(name);
    ASSERT_GE(captured, 0);
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(captured, 2);
    (void)AudioHardware::outputDevices();
    (void)AudioHardware::defaultOutputName();
    (void)AudioHardware::midiSources();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::string written(4096, '\0');
    // Reading from offset 0 ignores the file position left by the writes, and max turns a failed
    // read's -1 into an empty string.
    written.resize(static_cast<size_t>(std::max<ssize_t>(0, ::pread(captured, written.data(), written.size(), 0))));
    ::close(captured);
    ::unlink(name);
    // The sink refers to the local lines, so it is removed before they go.
    AudioHardware::setDiagnostics({});
    if (before)
        ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    else
        ::unsetenv("JACK_DEFAULT_SERVER");

    EXPECT_EQ(written, "");
    EXPECT_FALSE(lines.empty()); // JACK's MIDI at least says it found no server
}

} // namespace
} // namespace morvanel
