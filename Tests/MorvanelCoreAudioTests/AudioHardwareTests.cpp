#include "JackServer.h"

#include "MorvanelCore/Platform/AudioHardware.h"
#include "MorvanelCore/Platform/AudioIdentity.h"

#include <rtmidi/RtMidi.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace morvanel {
namespace {

struct AudioHardwareTest : ::testing::Test {
    std::unique_ptr<test::JackServer> server;

    void SetUp() override {
        server = test::JackServer::start();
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
    sender.openVirtualPort("keys");
    const auto sources = AudioHardware::midiSources();
    const auto keys = std::find_if(sources.begin(), sources.end(),
                                   [](const MidiSource& s) { return s.name.find("keys") != std::string::npos; });
    ASSERT_NE(keys, sources.end());
    EXPECT_EQ(keys->uniqueID, AudioIdentity::midiSourceID("jack", keys->name));
    EXPECT_EQ(keys->id(), std::to_string(keys->uniqueID));
}

} // namespace
} // namespace morvanel
