#include "MorvanelCore/Platform/AudioIdentity.h"
#include "MorvanelCore/Platform/MidiSource.h"

#include <gtest/gtest.h>

#include <string>

namespace morvanel {
namespace {

TEST(AudioIdentityTest, DeviceUIDSplitsAtTheFirstColon) {
    EXPECT_EQ(AudioIdentity::outputDeviceUID("jack", "system:a"), "jack:system:a");
    std::string api, name;
    ASSERT_TRUE(AudioIdentity::splitOutputDeviceUID("jack:system:a", api, name));
    EXPECT_EQ(api, "jack");
    EXPECT_EQ(name, "system:a");
    EXPECT_FALSE(AudioIdentity::splitOutputDeviceUID("no colon", api, name));
}

TEST(AudioIdentityTest, MidiSourceIDIsAStableHashOfApiAndPort) {
    // Pinned: the application stores these numbers and the host recomputes them.
    EXPECT_EQ(AudioIdentity::midiSourceID("jack", "system:midi_capture_1"),
              AudioIdentity::midiSourceID("jack", "system:midi_capture_1"));
    EXPECT_EQ(AudioIdentity::midiSourceID("", ""), static_cast<std::int32_t>(0x3f0cb86du)); // FNV-1a of ":"
    EXPECT_NE(AudioIdentity::midiSourceID("jack", "a"), AudioIdentity::midiSourceID("alsa", "a"));
    // A negative id keeps its sign in the stored text and reads back as the same integer.
    const MidiSource negative{-42, "port"};
    EXPECT_EQ(negative.id(), "-42");
    EXPECT_EQ(AudioIdentity::settingValue(negative.id()), -42);
}

TEST(AudioIdentityTest, SettingValueIsTheLeadingDecimalInteger) {
    const std::pair<const char*, std::int32_t> cases[] = {
        {"123", 123},
        {"  -77abc", -77},
        {"+5", 5},
        {"all", 0},
        {"none", 0},
        {"", 0},
        {"-", 0},
        {"12 34", 12},
        {"2147483647", 2147483647},
        {"99999999999999999999", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-99999999999999999999", -2147483647 - 1},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(AudioIdentity::settingValue(text), value) << text;
}

TEST(AudioIdentityTest, AnALSASourceKeepsItsIdentifierAcrossRenumbering) {
    // Port names as RtMidi lists them on ALSA: "<client>:<port> <client number>:<port number>". The numbers are
    // handed out afresh whenever a device appears, so they are no part of the identity.
    struct Case {
        std::string before, after;
    };
    const Case same[] = {
        {"Keystation 49 MK3:Keystation 49 MK3 MIDI 1 20:0", "Keystation 49 MK3:Keystation 49 MK3 MIDI 1 24:0"},
        {"Midi Through:Midi Through Port-0 14:0", "Midi Through:Midi Through Port-0 14:0"},
        {"USB Uno MIDI Interface:USB Uno MIDI Interface MIDI 1 28:0",
         "USB Uno MIDI Interface:USB Uno MIDI Interface MIDI 1 132:0"},
    };
    for (const Case& c : same)
        EXPECT_EQ(AudioIdentity::midiSourceID("alsa", c.before), AudioIdentity::midiSourceID("alsa", c.after))
            << c.before;
    EXPECT_EQ(AudioIdentity::midiSourceName("alsa", "Midi Through:Midi Through Port-0 14:0"),
              "Midi Through:Midi Through Port-0");

    // The ports of one device stay apart; names without the numbers, and other apis, are taken whole.
    EXPECT_NE(AudioIdentity::midiSourceID("alsa", "Keys:Keys MIDI 1 20:0"),
              AudioIdentity::midiSourceID("alsa", "Keys:Keys MIDI 2 20:1"));
    for (const char* whole : {"Keys:Keys MIDI 1", "Synth 5", "Port 1:2x", "Port :0", "20:0"})
        EXPECT_EQ(AudioIdentity::midiSourceName("alsa", whole), whole);
    EXPECT_EQ(AudioIdentity::midiSourceName("jack", "a2j:Keys [20] (capture): Keys MIDI 1 20:0"),
              "a2j:Keys [20] (capture): Keys MIDI 1 20:0");
}

} // namespace
} // namespace morvanel
