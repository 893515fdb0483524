#include "Morvanel/Model/App/AppUpdater.h"
#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Views/Window/ContentView.h"
#include "Morvanel/Views/Window/MainWindow.h"

#include "TestSupport/TestSupport.h"

#include <QAction>

#include <gtest/gtest.h>

namespace morvanel {
namespace {

TEST(MainWindowTest, HasItsTitleSizesAndCommands) {
    test::TempDir home;
    LibraryDependencies dependencies = LibraryDependencies::live();
    dependencies.context = PathContext((home / "root").string(), home.path().string());
    dependencies.audioHardware = {};
    LibraryStore store(dependencies);
    NoUpdater updater;
    MainWindow window(store, updater);
    EXPECT_EQ(window.windowTitle(), "Morvanel");
    EXPECT_EQ(window.size(), QSize(1460, 860));
    EXPECT_TRUE(QSize(980, 560).boundedTo(window.content().minimumSizeHint()) == QSize(980, 560));
    EXPECT_EQ(window.checkForUpdatesAction()->text(), "Check for Updates…");
    EXPECT_EQ(window.audioSetupAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_EQ(window.refreshAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));

    window.audioSetupAction()->trigger();
    EXPECT_TRUE(store.showAudioSetup());
}

} // namespace
} // namespace morvanel
