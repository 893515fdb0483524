#include "Morvanel/Model/App/AppUpdater.h"
#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Views/Support/Mnemonics.h"
#include "Morvanel/Views/Window/ContentView.h"
#include "Morvanel/Views/Window/MainWindow.h"

#include "TestSupport/LibraryFixtures.h"
#include "TestSupport/TestSupport.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace morvanel {
namespace {

/// The live dependencies with the system root and home in `home`, and no audio hardware.
LibraryDependencies dependenciesIn(const test::TempDir& home) {
    LibraryDependencies dependencies = LibraryDependencies::live();
    dependencies.context = PathContext((home / "root").string(), home.path().string());
    dependencies.audioHardware = {};
    return dependencies;
}

TEST(MainWindowTest, HasItsTitleSizesAndCommands) {
    test::TempDir home;
    LibraryStore store(dependenciesIn(home));
    NoUpdater updater;
    MainWindow window(store, updater);
    EXPECT_EQ(window.windowTitle(), "Morvanel");
    EXPECT_EQ(window.size(), QSize(1460, 860));
    EXPECT_TRUE(QSize(980, 560).boundedTo(window.content().minimumSizeHint()) == QSize(980, 560));
    EXPECT_EQ(window.checkForUpdatesAction()->text(), "&Check for Updates…");
    EXPECT_EQ(window.audioSetupAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_EQ(window.refreshAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));

    window.audioSetupAction()->trigger();
    EXPECT_TRUE(store.showAudioSetup());
}

TEST(MainWindowTest, MnemonicsTakeAWordsFirstLetterNotTakenElseAnotherElseNone) {
    const QStringList texts = {"Check for Updates…", "Cut", "cOPY & Paste", "Co", "cc"};
    EXPECT_EQ(withMnemonics(texts), (QStringList{"&Check for Updates…", "C&ut", "cOPY && &Paste", "C&o", "cc"}));
}

TEST(MainWindowTest, TheMenusOpenFromTheKeyboard) {
    test::TempDir home;
    LibraryStore store(dependenciesIn(home));
    NoUpdater updater;
    MainWindow window(store, updater);
    QStringList menus, commands;
    for (QAction* menu : window.menuBar()->actions()) {
        menus << menu->text();
        for (QAction* command : menu->menu()->actions())
            if (!command->isSeparator()) commands << command->text();
    }
    EXPECT_EQ(menus, (QStringList{"&Morvanel", "&View"}));
    EXPECT_EQ(commands, (QStringList{"&Check for Updates…", "&Audio and MIDI…", "&Quit Morvanel", "&Refresh List"}));

    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QMenu* appMenu = window.menuBar()->actions()[0]->menu();
    QMenu* viewMenu = window.menuBar()->actions()[1]->menu();
    // Alt and a menu's letter open that menu; a command's letter chooses it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isScanning(); }, test::patienceMs));
    QSignalSpy scans(&store, &LibraryStore::isScanningChanged);
    QTest::keyClick(&window, Qt::Key_V, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewMenu->isVisible(); }, test::patienceMs));
    QTest::keyClick(viewMenu, Qt::Key_R);
    EXPECT_TRUE(QTest::qWaitFor([&] { return scans.count() > 0; }, test::patienceMs));
    EXPECT_FALSE(viewMenu->isVisible());
    // F10 opens the first menu, as on the desktop.
    QTest::keyClick(&window, Qt::Key_F10);
    EXPECT_TRUE(QTest::qWaitFor([&] { return appMenu->isVisible(); }, test::patienceMs));
    appMenu->close();
}

TEST(MainWindowTest, RefreshListIsDisabledForTheWholeOfEveryScan) {
    std::atomic<bool> go = false;
    std::atomic<int> scans = 0;
    test::TestLibrary lib([&](const PathContext&, const PluginScanner::Progress&) {
        ++scans;
        while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return ScanResult{};
    });
    NoUpdater updater;
    MainWindow window(lib.store(), updater);
    window.show(); // the first scan
    ASSERT_TRUE(lib.store().isScanning());
    EXPECT_FALSE(window.refreshAction()->isEnabled());
    go = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lib.store().isScanning(); }, 10000));
    EXPECT_TRUE(window.refreshAction()->isEnabled());

    // A scan from the toolbar greys the menu command out too; the command itself starts one.
    go = false;
    window.content().toolbar()->findChild<QAction*>("refresh")->trigger();
    EXPECT_FALSE(window.refreshAction()->isEnabled());
    go = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lib.store().isScanning(); }, 10000));
    EXPECT_TRUE(window.refreshAction()->isEnabled());
    const int before = scans;
    go = false;
    window.refreshAction()->trigger();
    EXPECT_TRUE(lib.store().isScanning());
    EXPECT_FALSE(window.refreshAction()->isEnabled());
    go = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lib.store().isScanning(); }, 10000));
    EXPECT_EQ(scans, before + 1);
}

/// An updater that records what the menu command asks of it.
class RecordingUpdater final : public AppUpdater {
public:
    void start() override {}
    bool replaceApp() override { return false; }
    std::optional<std::string> cannotUpdate() const override { return reason; }
    void show(const std::string& message) override { calls.push_back("show " + message); }
    void setReportsResult(bool reports) override { calls.push_back(reports ? "reports" : "silent"); }
    void reportResult() override { calls.push_back("reportResult"); }
    void check() override { calls.push_back("check"); }
    std::optional<ReadyUpdate> readyUpdate() const override { return ready; }
    void installAndRestart() override {}

    std::optional<std::string> reason;
    std::optional<ReadyUpdate> ready;
    std::vector<std::string> calls;
};

TEST(MainWindowTest, CheckForUpdatesChecksReportsTheStagedUpdateOrSaysWhyNot) {
    test::TestLibrary lib;
    RecordingUpdater updater;
    MainWindow window(lib.store(), updater);
    window.checkForUpdatesAction()->trigger();
    EXPECT_EQ(updater.calls, (std::vector<std::string>{"reports", "check"}));
    updater.calls.clear();
    updater.ready = AppUpdater::ReadyUpdate{"2.0", std::nullopt};
    window.checkForUpdatesAction()->trigger();
    EXPECT_EQ(updater.calls, (std::vector<std::string>{"reports", "reportResult"}));
    updater.calls.clear();
    updater.reason = "This copy can't update itself.";
    window.checkForUpdatesAction()->trigger();
    EXPECT_EQ(updater.calls, (std::vector<std::string>{"show This copy can't update itself."}));
}

} // namespace
} // namespace morvanel
