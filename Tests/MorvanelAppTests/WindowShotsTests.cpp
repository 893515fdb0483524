// The main window on the demonstration library, on an X server of the test's own: pictures of the scanning view,
// the full library, a filtered view with its clear bar, the inspector, the sheets over the window and the format
// cleanup sheet, saved among the test artefacts.

#include "DemoLibrary.h"
#include "XServer.h"

#include "Morvanel/Model/App/AppUpdater.h"
#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Views/Inspector/DetailPanel.h"
#include "Morvanel/Views/Sheets/Cleanup/CleanupSheet.h"
#include "Morvanel/Views/Sheets/Review/ReviewList.h"
#include "Morvanel/Views/Sidebar/SidebarView.h"
#include "Morvanel/Views/Table/PluginTable.h"
#include "Morvanel/Views/Window/ContentView.h"
#include "Morvanel/Views/Window/MainWindow.h"
#include "MorvanelCore/Removal/HistoryStore.h"
#include "MorvanelCore/Testing/Scan.h"
#include "TestSupport/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

namespace morvanel {
namespace {

namespace fs = std::filesystem;

// Grabs the widget's own contents rather than the screen, so a window lying above it does not get
// into the picture. Returns false when the PNG cannot be written, which the callers turn into a
// test failure.
bool save(QWidget& window, const std::string& name) {
    fs::create_directories(MVNL_ARTEFACTS);
    QTest::qWait(300); // let the window lay out and paint
    return window.grab().save(QString::fromStdString((fs::path(MVNL_ARTEFACTS) / name).string()), "PNG");
}

// Takes one window through its states in sequence: scanning, full list, filtered list, then three
// selections in the inspector. Later steps build on earlier ones, such as the row count of the
// full list, so their order matters.
TEST(WindowShotsTest, ScanningFullAndFiltered) {
    test::TempDir dir;
    // The count guards the rest of the test: with a demonstration library that came out small or
    // empty, the row counts and pictures below would say little.
    ASSERT_GT(demo::build(dir / "demo", {MVNL_TEST_VST3_DIR, MVNL_TEST_CLAP_DIR, MVNL_TEST_VST2_DIR}).plugins, 30);
    // Declared before the store, so it is destroyed after it; the scanner keeps a reference to
    // this flag. It is atomic because the scanner may read it on another thread while the test
    // sets it.
    std::atomic<bool> go = false;
    LibraryDependencies dependencies = LibraryDependencies::live();
    // Root and home both lie in the temporary folder, so the paths come from the demonstration
    // library and not from the machine that runs the test.
    dependencies.context = PathContext((dir / "demo/root").string(), (dir / "demo/home").string());
    // Holds the scan back until the test sets the flag, then runs the ordinary one. Without the
    // gate a fast scan could be over before the scanning view had been checked and photographed.
    dependencies.scanner = [&go](const PathContext& context, const PluginScanner::Progress& progress) {
        while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return scan(context, progress);
    };
    LibraryStore store(dependencies);
    NoUpdater updater;
    MainWindow window(store, updater);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(store.isScanning());
    EXPECT_EQ(window.content().table()->overlay(), "scanning");
    EXPECT_TRUE(save(window, "window-scanning.png"));

    go = true;
    // Waiting this way keeps Qt's event loop running, so results handed to the window's thread can
    // arrive; a plain sleep would block them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isScanning(); }, test::patienceMs));
    const int all = window.shownRowCount();
    EXPECT_GT(all, 20);
    EXPECT_TRUE(save(window, "window-library.png"));

    // Two filters of different kinds together must leave some rows but fewer than before. Zero
    // rows would photograph an empty table, and an unchanged count would mean that the filters had
    // no effect.
    store.setFormats({PluginFormat::clap});
    store.setScopes({InstallScope::system});
    EXPECT_LT(window.shownRowCount(), all);
    EXPECT_GT(window.shownRowCount(), 0);
    EXPECT_TRUE(window.content().sidebar()->clearButton()->isVisible());
    EXPECT_TRUE(save(window, "window-filtered.png"));

    // The inspector: the product with the most files, then one of the project's own plug-ins with a test result,
    // then two products at once.
    store.clearFilters();
    // A reference, not a copy: the two iterators found below point into the store's own list and
    // are used up to the last selection, so nothing in between may rebuild that list.
    const auto& products = store.products();
    // Among products with equally many files the first one wins. The search gives the end iterator
    // just for an empty list, which the assertion below catches before it is dereferenced.
    const auto most = std::max_element(products.begin(), products.end(), [](const auto& a, const auto& b) {
        return a.instances.size() < b.instances.size();
    });
    ASSERT_NE(most, products.end());
    store.setSelection({most->id});
    auto* panel = qobject_cast<DetailPanel*>(window.content().inspector());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->shown(), "product");
    EXPECT_TRUE(save(window, "window-inspector.png"));

    const auto sine = std::find_if(products.begin(), products.end(), [](const auto& p) {
        // The size is compared first, so the first instance exists by the time its path is read.
        return p.instances.size() == 1 && p.instances[0].path.find("ProbeSine") != std::string::npos;
    });
    ASSERT_NE(sine, products.end());
    ProbeResult heard;
    heard.outcome = ProbeResult::Outcome::opened;
    heard.sound = ProbeResult::Sound::heard;
    // A fixed date keeps the picture from changing with the day the test is run.
    heard.date = Dates::fromSeconds(1'700'000'000);
    // The result carries the modification date the scan found for this file, so the two agree
    // about which state of the file was tested.
    heard.fileDate = sine->instances[0].modified;
    store.setProbeResults({{sine->instances[0].path, heard}});
    store.setSelection({sine->id});
    EXPECT_TRUE(save(window, "window-inspector-tested.png"));

    store.setSelection({most->id, sine->id});
    EXPECT_EQ(panel->shown(), "multiple");
    EXPECT_TRUE(save(window, "window-inspector-multiple.png"));
}

/// The whole screen, with a sheet's own window above the main window; the sheet alone where nothing can be grabbed.
bool saveScreen(QWidget& sheet, const std::string& name) {
    fs::create_directories(MVNL_ARTEFACTS);
    QTest::qWait(300);
    // Window 0 stands for the whole screen. A grab of the sheet alone, as save() does it, would
    // not show how it lies over the main window.
    QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    if (shot.isNull() || QGuiApplication::platformName() == "offscreen") shot = sheet.grab();
    return shot.save(QString::fromStdString((fs::path(MVNL_ARTEFACTS) / name).string()), "PNG");
}

TEST(WindowShotsTest, SheetsOverTheWindow) {
    test::TempDir dir;
    ASSERT_GT(demo::build(dir / "demo", {MVNL_TEST_VST3_DIR, MVNL_TEST_CLAP_DIR, MVNL_TEST_VST2_DIR}).plugins, 30);
    LibraryDependencies dependencies = LibraryDependencies::live();
    dependencies.context = PathContext((dir / "demo/root").string(), (dir / "demo/home").string());
    TrashedItem gone;
    gone.originalPath = (dir / "demo/root/Library/Audio/Plug-Ins/VST3/Old Synth.vst3").string();
    gone.trashPath = (dir / "demo/home/.local/share/Trash/files/Old Synth.vst3").string();
    gone.sizeBytes = 48'000'000;
    // Saved through the same path context the store will use, and before the store exists, so the
    // history already holds one removal when the sheet is opened.
    HistoryStore(dependencies.context).save({{UUID::random(), Dates::fromSeconds(1'773'000'000), "Old Synth", {gone}}});
    LibraryStore store(dependencies);
    NoUpdater updater;
    MainWindow window(store, updater);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isScanning(); }, test::patienceMs));

    // The action is found by its object name, and the sheet must exist as soon as the trigger
    // returns: the null check follows without any wait.
    window.content().toolbar()->findChild<QAction*>("history")->trigger();
    QDialog* history = window.content().historySheet();
    ASSERT_NE(history, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(history));
    EXPECT_TRUE(saveScreen(*history, "window-history.png"));
    history->close();

    window.audioSetupAction()->trigger();
    QDialog* audio = window.content().audioSetupSheet();
    ASSERT_NE(audio, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(audio));
    EXPECT_TRUE(saveScreen(*audio, "window-audio-setup.png"));
    // Closes the sheet from the keyboard instead of calling close(), and then checks that the
    // store's flag went back with it. A flag left on would disagree with what is on screen.
    QTest::keyClick(audio, Qt::Key_Escape);
    EXPECT_FALSE(store.showAudioSetup());
}

TEST(WindowShotsTest, FormatCleanupOnTheDemoLibrary) {
    test::TempDir dir;
    ASSERT_GT(demo::build(dir / "demo", {MVNL_TEST_VST3_DIR, MVNL_TEST_CLAP_DIR, MVNL_TEST_VST2_DIR}).plugins, 30);
    LibraryDependencies dependencies = LibraryDependencies::live();
    dependencies.context = PathContext((dir / "demo/root").string(), (dir / "demo/home").string());
    LibraryStore store(dependencies);
    NoUpdater updater;
    MainWindow window(store, updater);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isScanning(); }, test::patienceMs));

    window.content().toolbar()->findChild<QAction*>("formatCleanup")->trigger();
    QDialog* sheet = window.content().cleanupSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    // The demo's products each come in one format: removing VST2 makes them disappear completely.
    sheet->findChild<QPushButton*>("goal:removeFormats")->click();
    // The checkbox is looked up inside this format's own row, because its object name does not say
    // which format it belongs to.
    QWidget* vst2 = sheet->findChild<QWidget*>("format:vst2");
    ASSERT_NE(vst2, nullptr);
    vst2->findChild<QCheckBox*>("formatCheck")->click();
    EXPECT_TRUE(save(*sheet, "cleanup-demo-choice.png"));
    sheet->findChild<QPushButton*>("next")->click();
    ASSERT_NE(sheet->findChild<QWidget*>("reviewPlugins"), nullptr);
    auto* list = sheet->findChild<ReviewList*>("reviewList");
    ASSERT_NE(list, nullptr);
    // This button is reached as a piece of the list, by group key and kind. Its rectangle is used
    // in the viewport's coordinates, so the click goes to the viewport; an empty rectangle would
    // mean that the group or its button is not there.
    const QRect selectThese = list->pieceRect("group:removesLastFormat", ReviewPiece::Kind::button);
    ASSERT_FALSE(selectThese.isEmpty());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, selectThese.center());
    auto* cleanup = qobject_cast<CleanupSheet*>(sheet);
    ASSERT_NE(cleanup, nullptr);
    // The click on the group's button must have chosen something in the session, not just changed
    // how the list looks.
    EXPECT_FALSE(cleanup->session().chosen().empty());
    EXPECT_TRUE(save(*sheet, "cleanup-demo-review.png"));
    // Leaves the sheet at the review step, so the test ends without going on to a removal.
    sheet->reject();
}

} // namespace
} // namespace morvanel

// The order of the steps matters. Qt reads the display and platform settings while QApplication is
// constructed, so both variables are set before it. The server is static, so it outlives the
// application object, which is local to this function and still needs its display while closing.
int main(int argc, char** argv) {
    // The window runs on an X server of this test's own, which stays up until the program ends.
    static morvanel::XServer x;
    if (!x.display().empty()) {
        qputenv("DISPLAY", QByteArray::fromStdString(x.display()));
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    // Numbers and dates in the pictures then follow one locale, whatever the machine is set to.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
