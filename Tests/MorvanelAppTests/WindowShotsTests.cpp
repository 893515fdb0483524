// The main window on the demonstration library, on an X server of the test's own: pictures of the scanning view,
// the full library and a filtered view with its clear bar, saved among the test artefacts.

#include "DemoLibrary.h"
#include "XServer.h"

#include "Morvanel/Model/App/AppUpdater.h"
#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Views/Sidebar/SidebarView.h"
#include "Morvanel/Views/Table/PluginTable.h"
#include "Morvanel/Views/Window/ContentView.h"
#include "Morvanel/Views/Window/MainWindow.h"
#include "MorvanelCore/Testing/Scan.h"
#include "TestSupport/TestSupport.h"

#include <QApplication>
#include <QLocale>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace morvanel {
namespace {

namespace fs = std::filesystem;

bool save(QWidget& window, const std::string& name) {
    fs::create_directories(MVNL_ARTEFACTS);
    QTest::qWait(300); // let the window lay out and paint
    return window.grab().save(QString::fromStdString((fs::path(MVNL_ARTEFACTS) / name).string()), "PNG");
}

TEST(WindowShotsTest, ScanningFullAndFiltered) {
    test::TempDir dir;
    ASSERT_GT(demo::build(dir / "demo", {MVNL_TEST_VST3_DIR, MVNL_TEST_CLAP_DIR, MVNL_TEST_VST2_DIR}), 30);
    std::atomic<bool> go = false;
    LibraryDependencies dependencies = LibraryDependencies::live();
    dependencies.context = PathContext((dir / "demo/root").string(), (dir / "demo/home").string());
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isScanning(); }, 30000));
    const int all = window.shownRowCount();
    EXPECT_GT(all, 20);
    EXPECT_TRUE(save(window, "window-library.png"));

    store.setFormats({PluginFormat::clap});
    store.setScopes({InstallScope::system});
    EXPECT_LT(window.shownRowCount(), all);
    EXPECT_GT(window.shownRowCount(), 0);
    EXPECT_TRUE(window.content().sidebar()->clearButton()->isVisible());
    EXPECT_TRUE(save(window, "window-filtered.png"));
}

} // namespace
} // namespace morvanel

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
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
