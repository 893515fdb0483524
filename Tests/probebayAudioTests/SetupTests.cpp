/*
 * Checks the path from a saved audio setup to running sound, without opening a device. The first
 * tests cover reading the JSON file and taking its two settings from it, where bad input gives no
 * setup or a default. The later ones cover the status sentence built from a start result, and the
 * two cases in which starting stops early. Files live in a temporary folder, and one test points
 * HOME at it, which changes the environment of the whole process.
 */
#include "Audio/LiveAudio.h"
#include "Audio/ReadConfig.h"
#include "AudioTestSupport.h"

#include "MorvanelCore/Platform/AudioIdentity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <sys/stat.h>

namespace morvanel::probebay {
namespace {

namespace fs = std::filesystem;

using test::TempFolder;
using test::writeFile;

TEST(ReadConfigTest, AnyJsonObjectIsASetup) {
    TempFolder temp("mvnl-audio");
    const fs::path file = AudioIdentity::configFile(temp.path.string());
    EXPECT_EQ(readConfig(file.string()), std::nullopt); // missing

    // The oversized case is a valid object, six characters over the limit, so only its size can
    // get it refused.
    const std::pair<std::string, bool> cases[] = {
        {"{}", true},
        {R"({"outputDeviceUID":"jack:system"})", true}, // the host does not require "midiSource"
        {R"({"midiSource":"all","outputDeviceUID":"a\/b"})", true},
        {"[]", false},
        {"\"all\"", false},
        {"{", false},
        {"", false},
        {"{} trailing", false},
        {"{\"" + std::string(maxConfigFileSize, 'x') + "\":1}", false}, // too big
    };
    // Each case overwrites the same file, so a result comes from the text just written.
    for (const auto& [text, isSetup] : cases) {
        writeFile(file, text);
        EXPECT_EQ(readConfig(file.string()).has_value(), isSetup) << text.substr(0, 40);
    }
    writeFile(file, R"({"midiSource":"all","outputDeviceUID":"a\/b"})");
    // JSON allows an escaped slash, and the parsed value holds the plain one.
    EXPECT_EQ((*readConfig(file.string()))["outputDeviceUID"], "a/b");

    // A FIFO in its place is not read (and does not hang); neither is a folder.
    fs::remove(file);
    // Opening a FIFO for reading normally blocks until a writer comes, and there is none here, so
    // a plain open would hang the test.
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(readConfig(file.string()), std::nullopt);
    fs::remove(file);
    fs::create_directories(file);
    EXPECT_EQ(readConfig(file.string()), std::nullopt);

    // Without an argument it reads the file of the home folder.
    fs::remove(file);
    writeFile(file, R"({"midiSource":"none"})");
    ASSERT_EQ(setenv("HOME", temp.path.c_str(), 1), 0);
    ASSERT_TRUE(readConfig().has_value());
    EXPECT_EQ(LiveSetup::from(*readConfig()).midiSource, "none");
}

// A value of the wrong type counts as missing: no output device, and "all" for the MIDI source. A
// text is kept as it stands, even "-12".
TEST(ReadConfigTest, LiveSetupTakesTextsOnly) {
    const auto empty = LiveSetup::from(nlohmann::json::object());
    EXPECT_EQ(empty.outputDeviceUID, std::nullopt);
    EXPECT_EQ(empty.midiSource, "all");
    const auto wrongTypes = LiveSetup::from(nlohmann::json{{"outputDeviceUID", 3}, {"midiSource", 5}});
    EXPECT_EQ(wrongTypes.outputDeviceUID, std::nullopt);
    EXPECT_EQ(wrongTypes.midiSource, "all");
    const auto texts = LiveSetup::from(nlohmann::json{{"outputDeviceUID", "jack:system"}, {"midiSource", "-12"}});
    EXPECT_EQ(texts.outputDeviceUID, "jack:system");
    EXPECT_EQ(texts.midiSource, "-12");
}

TEST(StatusTextTest, SentencesAndTheDeviceLine) {
    // The host's lookup fills "%@" after finding the text; a stand-in does the same here.
    const Translate english = [](const std::string& text, const std::string& argument) {
        return fillPattern(text, {argument});
    };
    // A translation that moves the placeholder shows that the count is put in after the lookup.
    const Translate other = [](const std::string& text, const std::string& argument) -> std::string {
        if (text == "%@ MIDI sources") return fillPattern("MIDI: %@", {argument});
        if (text == "Unknown output") return "Sortie inconnue";
        return "[" + text + "]";
    };
    using R = AudioStart::Result;
    EXPECT_EQ(statusText({R::noRenderHook}, english), "This plugin has no usable audio output");
    EXPECT_EQ(statusText({R::notSetUp}, english), "Audio isn't set up: no sound");
    EXPECT_EQ(statusText({R::outputDoesNotOpen}, english), "The audio output doesn't open");
    EXPECT_EQ(statusText({R::playing, "system", 0}, english), "system · on-screen keyboard only");
    EXPECT_EQ(statusText({R::playing, "system", 1}, english), "system · 1 MIDI source");
    // The device name itself contains the placeholder. It must come out unchanged, with the 3
    // going into the sources text alone.
    EXPECT_EQ(statusText({R::playing, "Out %@", 3}, english),
              "Out %@ · 3 MIDI sources"); // never searched again
    // An empty device name is replaced by a translated text, while "system" below is shown without
    // a lookup. A count of 1 has a sentence of its own with no placeholder, and the brackets show
    // that it was looked up.
    EXPECT_EQ(statusText({R::playing, "", 12}, other), "Sortie inconnue · MIDI: 12");
    EXPECT_EQ(statusText({R::playing, "system", 1}, other), "system · [1 MIDI source]");
}

// The first call has a setup but no hook and the second a hook but no setup, so each result has
// one cause. The output must stay stopped after both.
TEST(StatusTextTest, NothingStartsWithoutAHookOrASetup) {
    InstrumentSignals signals;
    AudioOutput output(signals);
    RenderHook silent = [](float*, float*, std::uint32_t, const MidiMessage*, std::uint32_t) {};
    EXPECT_EQ(startLiveAudio(output, nullptr, nlohmann::json::object()).result, AudioStart::Result::noRenderHook);
    EXPECT_EQ(startLiveAudio(output, silent, std::nullopt).result, AudioStart::Result::notSetUp);
    EXPECT_FALSE(output.isRunning());
}

} // namespace
} // namespace morvanel::probebay
