// The main window at launch on a home where an uninstall was killed: what the run left is put in order off the
// main thread, the History sheet lists it, and the window says what became of each item.

#include "Morvanel/Model/App/AppUpdater.h"
#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Model/Sessions/RecoverySession.h"
#include "Morvanel/Views/Sheets/SheetWidgets.h"
#include "Morvanel/Views/Window/ContentView.h"
#include "Morvanel/Views/Window/MainWindow.h"
#include "Morvanel/Views/Window/RecoveryNotice.h"
#include "MorvanelCore/Platform/OsascriptRunner.h"
#include "MorvanelCore/Platform/SystemTrash.h"
#include "MorvanelCore/Removal/HistoryStore.h"
#include "MorvanelCore/Removal/UninstallEngine.h"
#include "TestSupport/LibraryFixtures.h"
#include "TestSupport/Unprivileged.h"

#include <QAction>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace morvanel {
namespace {

namespace fs = std::filesystem;

/// Sets an environment variable (unsets it for none) for the life of the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    ~ScopedVariable() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(LaunchRecovery, WhatAKilledUninstallLeftIsRecordedAtLaunchAndListedItemByItem) {
    test::TestLibrary lib;
    const PathContext context = lib.context();
    const fs::path trash = fs::path(context.home) / ".local/share/Trash";
    const fs::path staging = fs::path(context.appDataDirectory()) / "Staging";
    // The application's engine uses the Trash of $HOME: this home's here.
    const ScopedVariable home("HOME", context.home);
    const ScopedVariable data("XDG_DATA_HOME", std::nullopt);

    // Two plug-ins of the user's, uninstalled by a run killed once both were in the Trash, before their record.
    std::vector<std::string> items;
    for (const char* name : {"Alpha.vst3", "Beta.vst3"}) {
        const fs::path plugin = fs::path(context.systemRoot) / "Library/Audio/Plug-Ins/VST3" / name;
        test::writeFile(plugin / "Contents/x", name);
        items.push_back(plugin.string());
    }
    const auto child = test::Unprivileged::runInChild([&] {
        UninstallEngine engine(context, std::make_shared<SystemTrash>(trash.string()),
                               std::make_shared<OsascriptRunner>(false), nullptr);
        engine.onStep = [](UninstallEngine::Step step) {
            if (step == UninstallEngine::Step::recording) ::raise(SIGKILL);
        };
        engine.execute(UninstallPlan("Acme", items));
        return std::string("finished");
    });
    ASSERT_FALSE(child.finished());
    ASSERT_TRUE(HistoryStore(context).load().empty());
    ASSERT_TRUE(fs::exists(staging));

    NoUpdater updater;
    MainWindow window(lib.store(), updater);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !lib.store().history().empty() && !lib.store().isScanning(); }, test::patienceMs));
    // One record of both items, each in the Trash.
    ASSERT_EQ(lib.store().history().size(), 1u);
    const HistoryRecord record = lib.store().history().front();
    EXPECT_EQ(record.title, "Acme");
    ASSERT_EQ(record.items.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(record.items[i].originalPath, items[i]);
        EXPECT_EQ(fs::path(record.items[i].trashPath).parent_path(), trash / "files");
        EXPECT_TRUE(fs::exists(fs::path(record.items[i].trashPath) / "Contents/x"));
    }
    EXPECT_FALSE(fs::exists(staging));

    // The window says what became of each item, as a removal's result lists it, and none of them looks like a
    // failure: the engine's own sentences for items put in order are told from the others.
    RecoveryNotice* notice = window.content().recoveryNotice();
    ASSERT_TRUE(QTest::qWaitFor([&] { return notice->isVisible(); }, test::patienceMs));
    const RecoveryNotesModel& notes = notice->notes();
    QStringList paths;
    for (int row = 0; row < notes.rowCount(); ++row) {
        const QModelIndex index = notes.index(row);
        paths << index.data().toString();
        EXPECT_EQ(index.data(RecoveryNotesModel::messageRole).toString(),
                  "Left by an interrupted operation in the Trash: restore it from History");
        EXPECT_FALSE(index.data(RecoveryNotesModel::faultRole).toBool());
    }
    EXPECT_EQ(paths, (QStringList{QString::fromStdString(items[0]), QString::fromStdString(items[1])}));
    EXPECT_EQ(notice->findChild<QLabel*>("recoverySummary")->text(), "2 items");
    fs::create_directories(MVNL_ARTEFACTS);
    QTest::qWait(300); // let the window lay out and paint
    EXPECT_TRUE(window.grab().save(QString::fromStdString((fs::path(MVNL_ARTEFACTS) / "window-recovered.png").string()),
                                   "PNG"));
    const QImage list = notice->list()->viewport()->grab().toImage();
    int red = 0;
    for (int y = 0; y < list.height(); ++y)
        for (int x = 0; x < list.width(); ++x) {
            const QColor c = list.pixelColor(x, y);
            red += c.red() > 150 && c.green() < 110 && c.blue() < 110;
        }
    EXPECT_EQ(red, 0);

    // The History sheet lists them.
    window.content().toolbar()->findChild<QAction*>("history")->trigger();
    QDialog* sheet = window.content().historySheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    QStringList listed;
    for (const ElidedLabel* path : sheet->findChildren<ElidedLabel*>("itemPath")) listed << path->text();
    EXPECT_EQ(listed, paths);
    sheet->reject();

    // Closed, the notice is gone.
    notice->findChild<QPushButton*>("closeRecovery")->click();
    EXPECT_FALSE(notice->isVisible());
    EXPECT_TRUE(window.content().recovery().notes().empty());
}

} // namespace
} // namespace morvanel
