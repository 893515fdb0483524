/*
 * Checks the dialog that picks the audio output and MIDI source for a test host that is waiting to
 * go on. The fixture puts a handle to a counting host into the store, and sheet() opens a dialog
 * over made-up hardware, so each test can leave the dialog in some way and then read the count,
 * the store's waiting list and the settings file. The rule behind most of the tests is that
 * leaving the sheet resumes the waiting host exactly once, while a save that fails leaves both the
 * sheet and the host waiting.
 */
#include "Morvanel/Views/Sheets/Audio/AudioSetupSheet.h"

#include "Morvanel/Model/App/AppUpdater.h"
#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Views/Sheets/SheetWidgets.h"
#include "Morvanel/Views/Window/ContentView.h"

#include "Sheets/SheetShots.h"
#include "TestSupport/LibraryFixtures.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace morvanel {
namespace {

namespace fs = std::filesystem;

/// A test host waiting for the audio setup, counting how often it is told to go on.
struct WaitingHost final : ProbeHandle::Control {
    int resumes = 0;
    void resume() override { ++resumes; }
    void stop() override {}
};

struct AudioSetupSheetTest : testing::Test {
    test::TestLibrary lib;
    // The hardware lambda reads this when it is called, so a test fills it before it calls
    // sheet().
    std::vector<MidiSource> sources;
    // Shared with the handles given to the store, so the count can still be read after the store
    // has let go of its handle.
    std::shared_ptr<WaitingHost> host = std::make_shared<WaitingHost>();

    AudioSetupSheetTest() { lib.store().setWaitingForAudio({ProbeHandle(std::make_shared<ProbeEventStream>(), host)}); }

    AudioSetupModel::Hardware hardware() {
        return {[] {
                    return std::vector<AudioOutputDevice>{{"jack:system", "system"}, {"alsa:USB", "USB Audio"}};
                },
                [this] { return sources; }, [] { return std::optional<std::string>("system"); }};
    }
    std::unique_ptr<AudioSetupSheet> sheet() {
        auto s = std::make_unique<AudioSetupSheet>(lib.store(), hardware());
        s->open();
        return s;
    }
    fs::path file() { return lib.store().audioStore().file; }
};

/// The entries of a picker, a divider written "—".
std::vector<std::string> entries(const QComboBox* picker) {
    std::vector<std::string> out;
    // Qt's combo box marks the items made by insertSeparator() with the accessible description
    // "separator", which tells them from entries that have text.
    for (int i = 0; i < picker->count(); ++i)
        out.push_back(picker->itemData(i, Qt::AccessibleDescriptionRole).toString() == "separator"
                          ? "—"
                          : picker->itemText(i).toStdString());
    return out;
}

TEST_F(AudioSetupSheetTest, EntriesWithNoneAndWithThreeMidiSources) {
    struct Case {
        std::vector<MidiSource> sources;
        std::vector<std::string> midi;
        bool notice;
        const char* shot;
    };
    // With no source the picker has neither a count nor a divider, and the notice appears. With
    // three, the first entry says "(3)" and a divider sets the single sources apart, in the order
    // the hardware gave them and whatever the sign of their ids.
    const std::vector<Case> cases = {
        {{}, {"All Sources", "None, on-screen keyboard only"}, true, "audio-setup-no-midi.png"},
        {{{101, "Keystation 49"}, {-7, "IAC Bus 1"}, {2048, "Launchkey"}},
         {"All Sources (3)", "None, on-screen keyboard only", "—", "Keystation 49", "IAC Bus 1", "Launchkey"},
         false,
         "audio-setup.png"},
    };
    for (const Case& c : cases) {
        sources = c.sources;
        auto s = sheet();
        EXPECT_EQ(s->size(), QSize(520, 340));
        EXPECT_EQ(entries(s->outputPicker()),
                  (std::vector<std::string>{"Mac Default (system)", "—", "system", "USB Audio"}));
        EXPECT_EQ(entries(s->midiPicker()), c.midi);
        // Nothing saved yet: the default output and every source.
        EXPECT_EQ(s->outputPicker()->currentText(), "Mac Default (system)");
        EXPECT_EQ(s->midiPicker()->currentIndex(), 0);
        auto* notice = s->findChild<Notice*>("noMidiNotice");
        EXPECT_EQ(notice != nullptr, c.notice);
        if (notice) {
            EXPECT_EQ(notice->symbol(), "pianokeys");
        }
        EXPECT_TRUE(test::saveShot(*s, c.shot));
        s->reject();
    }
}

TEST_F(AudioSetupSheetTest, SaveOfAChosenSourceWritesOneKeyResumesAndCloses) {
    sources = {{101, "Keystation 49"}, {2048, "Launchkey"}};
    auto s = sheet();
    s->midiPicker()->setCurrentIndex(s->midiPicker()->findText("Launchkey"));
    QTest::keyClick(s.get(), Qt::Key_Return); // Save is the default button
    std::ifstream in(file());
    // The id is stored as a string, so 2048 becomes "2048".
    EXPECT_EQ(nlohmann::json::parse(in), nlohmann::json({{"midiSource", "2048"}})); // default output: no device key
    EXPECT_EQ(s->result(), QDialog::Accepted);
    EXPECT_FALSE(s->isVisible());
    EXPECT_EQ(host->resumes, 1);
    EXPECT_TRUE(lib.store().waitingForAudio().empty());

    // The next presentation shows what was saved.
    auto again = sheet();
    EXPECT_EQ(again->midiPicker()->currentText(), "Launchkey");
    again->outputPicker()->setCurrentIndex(again->outputPicker()->findText("USB Audio"));
    again->findChild<QPushButton*>("save")->click();
    std::ifstream second(file());
    // The device is stored by its uid "alsa:USB" and not by the name "USB Audio" shown in the
    // picker. The source saved by the first sheet is still there, since the second sheet started
    // from it.
    EXPECT_EQ(nlohmann::json::parse(second), nlohmann::json({{"midiSource", "2048"}, {"outputDeviceUID", "alsa:USB"}}));
}

TEST_F(AudioSetupSheetTest, AFolderItCannotWriteShowsWhyKeepsTheSheetAndResumesNothing) {
    // The data folder is read-only; tests that run as root write there all the same, so the file's own name is
    // taken by a folder too.
    fs::create_directories(file());
    // Leaves out the owner's write bit but keeps read and exec, so the folder can still be entered
    // and listed.
    fs::permissions(file().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    auto s = sheet();
    s->findChild<QPushButton*>("save")->click();
    auto* error = s->findChild<Notice*>("saveError");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->text().startsWith("Can't save: ")) << error->text().toStdString();
    EXPECT_GT(error->text().size(), QString("Can't save: ").size());
    EXPECT_EQ(error->symbol(), "exclamationmark.triangle.fill");
    EXPECT_TRUE(s->isVisible());
    // The host must keep waiting after the failed save, because the user may still try again or
    // give up.
    EXPECT_EQ(host->resumes, 0);
    EXPECT_EQ(lib.store().waitingForAudio().size(), 1u);
    s->findChild<QPushButton*>("save")->click(); // again: still one notice
    EXPECT_EQ(s->findChildren<Notice*>("saveError").size(), 1);
    EXPECT_TRUE(test::saveShot(*s, "audio-setup-cannot-save.png"));

    QTest::keyClick(s.get(), Qt::Key_Escape); // gives up: the waiting test goes on with what the file holds
    EXPECT_FALSE(s->isVisible());
    EXPECT_EQ(host->resumes, 1);
    // Gives the folder its write permission back, as the read-only mode would otherwise outlast
    // the test.
    fs::permissions(file().parent_path(), fs::perms::owner_all);
}

TEST_F(AudioSetupSheetTest, EveryWayOutButSaveResumesTheWaitingHostsOnceAndWritesNothing) {
    const std::vector<std::pair<const char*, std::function<void(AudioSetupSheet&)>>> ways = {
        {"Cancel", [](AudioSetupSheet& s) { s.findChild<QPushButton*>("cancel")->click(); }},
        {"Escape", [](AudioSetupSheet& s) { QTest::keyClick(&s, Qt::Key_Escape); }},
        {"close button", [](AudioSetupSheet& s) { s.close(); }},
    };
    for (const auto& [name, leave] : ways) {
        SCOPED_TRACE(name);
        host->resumes = 0;
        // Arms the store afresh for each pass, since leaving the sheet uses up the handle. On the
        // first pass it replaces the one from the constructor, so a single resume is expected
        // there as well.
        lib.store().setWaitingForAudio({ProbeHandle(std::make_shared<ProbeEventStream>(), host)});
        auto s = sheet();
        leave(*s);
        EXPECT_FALSE(s->isVisible());
        EXPECT_EQ(host->resumes, 1);
        s.reset();
        // Destroying a sheet that was already left must not resume the host a second time.
        EXPECT_EQ(host->resumes, 1);
    }
    // A sheet that goes away with its window, unanswered, lets the test go on too.
    host->resumes = 0;
    lib.store().setWaitingForAudio({ProbeHandle(std::make_shared<ProbeEventStream>(), host)});
    // Here the sheet is destroyed while still open, so the resume has to come from its destruction
    // and not from a dialog result.
    sheet().reset();
    EXPECT_EQ(host->resumes, 1);
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(AudioSetupSheetTest, TheWindowPresentsItForAWaitingTestAndEscapeLetsTheTestGoOn) {
    NoUpdater updater;
    ContentView view(lib.store(), updater);
    // The test never creates the sheet itself: setting this flag is what makes the window present
    // one, and leaving that sheet clears the flag again.
    lib.store().setShowAudioSetup(true);
    auto* shown = qobject_cast<AudioSetupSheet*>(view.audioSetupSheet());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->parentWidget(), &view);
    QTest::keyClick(shown, Qt::Key_Escape);
    EXPECT_EQ(host->resumes, 1);
    EXPECT_FALSE(lib.store().showAudioSetup());
    // The deletion is waited for with the event loop running, as it need not happen within the key
    // press.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return view.audioSetupSheet() == nullptr; }, test::patienceMs)); // deleted on close
}

} // namespace
} // namespace morvanel
