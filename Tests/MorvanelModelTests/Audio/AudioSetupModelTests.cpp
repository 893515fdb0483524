/*
 * Checks the model behind the audio settings dialog: which outputs and MIDI sources it offers,
 * which saved choices it accepts and what save and cancel do. The fixture supplies the hardware
 * lists, a settings file in a temporary folder and a counter for the finish callback. A test sets
 * up hardware and file first, then builds a loaded model and looks at its entries, the written
 * JSON and the counter.
 */
#include "Morvanel/Model/Audio/AudioSetupModel.h"

#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace morvanel {
namespace {

// Out of order and with a negative id, so the tests show that the list keeps its order and that
// ids are written as signed text.
std::vector<MidiSource> threeSources() {
    return {{101, "Keystation 49"}, {-7, "IAC Bus 1"}, {2048, "Launchkey"}};
}

struct AudioSetupFixture : testing::Test {
    test::TempDir dir;
    std::string file = (dir / "Morvanel" / "audio.json").string();
    // Counts the callbacks that let waiting work go on; one dialog may add at most 1.
    int finished = 0;
    std::vector<AudioOutputDevice> devices{{"jack:system", "system"}, {"alsa:USB Audio", "USB Audio"}};
    std::vector<MidiSource> sources;
    std::optional<std::string> defaultName = "system";

    // Loads before returning, so saved choices and hardware must be in place by then. The
    // callbacks point into the fixture, which outlives the models.
    AudioSetupModel model(std::string path = {}) {
        AudioSetupModel::Hardware hardware{[this] { return devices; }, [this] { return sources; },
                                           [this] { return defaultName; }};
        AudioSetupModel m(AudioConfigStore(path.empty() ? file : path), hardware, [this] { ++finished; });
        m.load();
        return m;
    }

    // Reads the fixture's own file, even if a model was given another path.
    nlohmann::json written() const {
        std::ifstream in(file);
        return nlohmann::json::parse(in);
    }
};

TEST_F(AudioSetupFixture, EntriesWithoutMidiSources) {
    AudioSetupModel m = model();
    // An entry is a label, a stored value and a separator flag. The empty value stands for the
    // default output.
    const std::vector<PickerEntry> outputs{
        {"Mac Default (system)", ""}, {{}, {}, true}, {"system", "jack:system"}, {"USB Audio", "alsa:USB Audio"}};
    EXPECT_EQ(m.outputEntries(), outputs);
    const std::vector<PickerEntry> midi{{"All Sources", "all"}, {"None, on-screen keyboard only", "none"}};
    EXPECT_EQ(m.midiEntries(), midi);
    EXPECT_TRUE(m.showsNoMidiNotice());
    EXPECT_EQ(m.output(), "");
    EXPECT_EQ(m.midi(), "all");
}

TEST_F(AudioSetupFixture, EntriesWithThreeMidiSourcesAndNoDevices) {
    sources = threeSources();
    devices.clear();
    defaultName.reset();
    AudioSetupModel m = model();
    // Without a known default device the label loses its brackets, but the entry and the separator
    // stay.
    const std::vector<PickerEntry> outputs{{"Mac Default", ""}, {{}, {}, true}};
    EXPECT_EQ(m.outputEntries(), outputs);
    const std::vector<PickerEntry> midi{{"All Sources (3)", "all"},
                                        {"None, on-screen keyboard only", "none"},
                                        {{}, {}, true},
                                        {"Keystation 49", "101"},
                                        {"IAC Bus 1", "-7"},
                                        {"Launchkey", "2048"}};
    EXPECT_EQ(m.midiEntries(), midi);
    EXPECT_FALSE(m.showsNoMidiNotice());
}

TEST_F(AudioSetupFixture, LoadChoosesOnlyWhatIsConnected) {
    sources = threeSources();
    AudioConfigStore(file).save({"alsa:USB Audio", "-7"});
    AudioSetupModel connected = model();
    EXPECT_EQ(connected.output(), "alsa:USB Audio");
    EXPECT_EQ(connected.midi(), "-7");

    // Neither id is connected now, so both choices fall back to the default output and all
    // sources.
    AudioConfigStore(file).save({"coreaudio:Gone", "999"});
    AudioSetupModel gone = model();
    EXPECT_EQ(gone.output(), "");
    EXPECT_EQ(gone.midi(), "all");

    // "none" names no device, so it stays valid with no source connected.
    sources.clear();
    AudioConfigStore(file).save({std::nullopt, "none"});
    EXPECT_EQ(model().midi(), "none");
}

TEST_F(AudioSetupFixture, SaveWritesTheChoicesAndResumesOnce) {
    sources = threeSources();
    AudioSetupModel m = model();
    m.setMidi("2048");
    ASSERT_TRUE(m.save());
    EXPECT_EQ(written(), nlohmann::json({{"midiSource", "2048"}})); // default output: no device key
    EXPECT_EQ(finished, 1);
    m.cancel(); // the dialog closing after Save resumes nothing more
    EXPECT_EQ(finished, 1);

    // A second model on the same file picks up 2048 again, so saving only a new output must not
    // lose the MIDI choice.
    AudioSetupModel device = model();
    device.setOutput("jack:system");
    ASSERT_TRUE(device.save());
    EXPECT_EQ(written(), nlohmann::json({{"midiSource", "2048"}, {"outputDeviceUID", "jack:system"}}));
    EXPECT_EQ(finished, 2);
}

TEST_F(AudioSetupFixture, FailedSaveKeepsTheSheetAndResumesNothing) {
    // A plain file where the folder should be makes it impossible to create the settings file
    // below it.
    std::ofstream(dir / "blocker") << "not a folder";
    AudioSetupModel m = model((dir / "blocker" / "audio.json").string());
    EXPECT_FALSE(m.save());
    ASSERT_TRUE(m.saveError().has_value());
    EXPECT_TRUE(m.saveError()->startsWith("Can't save: ")) << m.saveError()->toStdString();
    // Longer than the prefix, so a reason must follow it.
    EXPECT_GT(m.saveError()->size(), QString("Can't save: ").size());
    EXPECT_EQ(finished, 0);
    EXPECT_FALSE(m.isFinished());

    // Leaving after the failure is a cancel: the waiting tests go on with what the file holds.
    m.cancel();
    EXPECT_EQ(finished, 1);
    // The first cancel finished the dialog, so this one must not call back again.
    m.cancel();
    EXPECT_EQ(finished, 1);
}

TEST_F(AudioSetupFixture, CancelWritesNothing) {
    AudioSetupModel m = model();
    m.setMidi("none");
    m.cancel();
    EXPECT_EQ(finished, 1);
    // The file never existed before, so its absence proves that the changed choice was dropped.
    EXPECT_FALSE(std::filesystem::exists(file));
}

} // namespace
} // namespace morvanel
