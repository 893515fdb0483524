// An instrument test from the inspector, end to end: the project's CLAP test synth in the real test host, on an X
// server of the test's own, playing to a private JACK server with its dummy driver. The host asks for the audio
// setup, the window shows the sheet, its Save lets the host go on, a MIDI note makes it play, and closing the
// plug-in's window leaves the heard verdict in the store and in probes.json.

#include "CloseWindows.h"
#include "JackServer.h"
#include "XServer.h"

#include "Morvanel/Model/App/AppUpdater.h"
#include "Morvanel/Model/Inspector/InspectorTexts.h"
#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Views/Inspector/DetailPanel.h"
#include "Morvanel/Views/Inspector/InstanceCard.h"
#include "Morvanel/Views/Inspector/ProbeControls.h"
#include "Morvanel/Views/Inspector/ProductDetail.h"
#include "Morvanel/Views/Sheets/Audio/AudioSetupSheet.h"
#include "Morvanel/Views/Window/ContentView.h"
#include "Morvanel/Views/Window/MainWindow.h"
#include "MorvanelCore/Support/NameKey.h"
#include "TestSupport/TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QLocale>
#include <QPushButton>
#include <QTest>

#include <rtmidi/RtMidi.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace morvanel {
namespace {

namespace fs = std::filesystem;

bool save(QWidget& window, const std::string& name) {
    fs::create_directories(MVNL_ARTEFACTS);
    QTest::qWait(200);
    return window.grab().save(QString::fromStdString((fs::path(MVNL_ARTEFACTS) / name).string()), "PNG");
}

TEST(JackInstrumentTest, FromTheInspectorThroughTheAudioSetupToTheHeardVerdict) {
    const std::string display = qEnvironmentVariable("DISPLAY").toStdString();
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "no X server (Xvfb) for the plug-in's window";
    auto jack = test::JackServer::start();
    if (!jack) GTEST_SKIP() << "jackd is not installed";

    // The test synth in the system's CLAP folder of a root of its own; the host reads the audio setup from the
    // same home the sheet writes it to.
    test::TempDir dir;
    const fs::path root = dir / "root";
    const fs::path home = dir / "home";
    const fs::path plugin = root / "Library/Audio/Plug-Ins/CLAP/clap-synth.clap";
    fs::create_directories(plugin.parent_path());
    fs::create_directories(home);
    fs::copy_file(TEST_INSTRUMENT, plugin);
    ::setenv("HOME", home.c_str(), 1);
    struct stat st {};
    ASSERT_EQ(::stat(plugin.c_str(), &st), 0);

    PluginInstance synth;
    synth.path = plugin.string();
    synth.format = PluginFormat::clap;
    synth.scope = InstallScope::system;
    synth.fileName = "clap-synth";
    synth.version = "1.0";
    synth.archClass = ArchClass::universal;
    synth.architectures = {CPUArch::arm64, CPUArch::x86_64};
    synth.kinds = {PluginKind::instrument};
    synth.sizeBytes = int64_t(st.st_blocks) * 512;
    synth.modified = Dates::modified(st);
    PluginProduct product;
    product.name = "Test Synth";
    product.vendor = "Probeworks";
    product.id = NameKey::make(product.vendor) + "/" + NameKey::make(product.name) + "/" + synth.path;
    product.instances = {synth};

    LibraryDependencies dependencies = LibraryDependencies::live();
    dependencies.context = PathContext(root.string(), home.string());
    dependencies.scanner = [product](const PathContext&, const PluginScanner::Progress&) {
        ScanResult result;
        result.products = {product};
        return result;
    };
    dependencies.hostPath = [] {
        return std::string(MVNL_BUNDLE_DIR "/Contents/Helpers/Morvanel Host.app/Contents/MacOS/probebay");
    };
    LibraryStore store(dependencies);
    NoUpdater updater;
    MainWindow window(store, updater);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isScanning() && !store.products().empty(); }, 60000));

    store.setSelection({product.id});
    auto* panel = qobject_cast<DetailPanel*>(window.content().inspector());
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return qobject_cast<ProductDetail*>(panel->content()) != nullptr; }, test::patienceMs));
    InstanceCard* card = qobject_cast<ProductDetail*>(panel->content())->cards().at(0);
    ASSERT_TRUE(QTest::qWaitFor([card] { return card->isVisible(); }, test::patienceMs));
    ASSERT_NE(card->probeButton(), nullptr);
    const auto line = [card] { return card->statusLine()->text(); };

    // No setup saved: the host asks, and the window shows the audio setup.
    card->probeButton()->click();
    EXPECT_EQ(line(), "Opening…");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.content().audioSetupSheet() != nullptr; }, 90000));
    auto* sheet = qobject_cast<AudioSetupSheet*>(window.content().audioSetupSheet());
    ASSERT_NE(sheet, nullptr);
    QTest::qWait(200);
    EXPECT_EQ(store.activeProbes().at(synth.path), ProbePhase::opening); // it waits
    QComboBox* output = sheet->outputPicker();
    int jackOutput = -1;
    for (int i = 0; i < output->count() && jackOutput < 0; ++i)
        if (output->itemData(i).toString().startsWith("jack:")) jackOutput = i;
    ASSERT_GE(jackOutput, 0) << "the JACK server's playback is not offered";
    output->setCurrentIndex(jackOutput);
    EXPECT_TRUE(save(window, "window-audio-setup-asked.png"));
    sheet->findChild<QPushButton*>("save")->click();

    // Saved: the host loads the plug-in and opens its window.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto found = store.activeProbes().find(synth.path);
            return found != store.activeProbes().end() && found->second == ProbePhase::open;
        },
        90000));
    EXPECT_EQ(window.content().audioSetupSheet(), nullptr);
    EXPECT_EQ(line(), "Open: play from the test keyboard or your controller to check the audio");

    // A note from a MIDI keyboard on the server: "It plays". The host connects to the source at a later cycle of
    // the server, so the note is played until it is heard.
    RtMidiOut keys(RtMidi::UNIX_JACK, "mvnl-keys");
    keys.openVirtualPort("keys");
    const std::vector<unsigned char> note{0x90, 60, 100};
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            keys.sendMessage(&note);
            return line() == "It plays: close its window to finish the test";
        },
        90000))
        << line().toStdString();
    EXPECT_EQ(card->badge()->status().symbol, "macwindow");
    EXPECT_TRUE(save(window, "window-instrument-plays.png"));

    // The plug-in's window closes: the test ends with the heard verdict, shown and stored.
    ASSERT_EQ(test::askWindowsToClose(display, ::getpid()), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.activeProbes().empty(); }, test::patienceMs));
    const std::optional<ProbeResult> result = store.probeResult(synth);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->outcome, ProbeResult::Outcome::opened);
    EXPECT_EQ(result->sound, ProbeResult::Sound::heard);
    EXPECT_EQ(line(), "Opens and plays · " + dayAndMonth(result->date));
    EXPECT_EQ(card->badge()->status().symbol, "speaker.wave.2.fill");
    EXPECT_EQ(card->probeButton()->text(), "Test Again");
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const ProbeStore::Results file = store.probeStore().load();
        return file.count(synth.path) && file.at(synth.path).sound == ProbeResult::Sound::heard;
    }));
    EXPECT_TRUE(save(window, "window-instrument-heard.png"));
}

} // namespace
} // namespace morvanel

int main(int argc, char** argv) {
    // The window and the plug-in's window run on an X server of this test's own.
    static morvanel::XServer x;
    if (!x.display().empty()) {
        qputenv("DISPLAY", QByteArray::fromStdString(x.display()));
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
