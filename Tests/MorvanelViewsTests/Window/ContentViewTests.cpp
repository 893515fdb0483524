/*
 * Drives the main content view through toolbar actions, the search field, sidebar rows and key
 * presses, then reads the outcome from the library store and the widgets. Toolbar, sidebar, table,
 * inspector and sheets work on one store, so a change made through one part has to show in the
 * others. Products come either from a load into the store or from the scan that show() starts, and
 * tests that need a scan's result wait until isScanning() is false. Sheets are held in QPointers,
 * because closing one also gets it deleted.
 */
#include "Morvanel/Model/App/AppUpdater.h"
#include "Morvanel/Model/Sessions/UninstallSession.h"
#include "Morvanel/Views/Inspector/DetailPanel.h"
#include "Morvanel/Views/Sheets/Uninstall/UninstallSheet.h"
#include "Morvanel/Views/Sidebar/FilterRow.h"
#include "Morvanel/Views/Sidebar/SidebarView.h"
#include "Morvanel/Views/Table/PluginTable.h"
#include "Morvanel/Views/Table/TableParts.h"
#include "Morvanel/Views/Window/ContentView.h"

#include "TestSupport/LibraryFixtures.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>

namespace morvanel {
namespace {

using test::file;
using test::product;

// Three products whose order matters: the tests take Synth as products()[1]. Synth has two files
// that differ in format, architecture and scope, so it counts in two rows of several sidebar
// sections. Broken carries the one issue. A change here shifts the counts expected below.
std::vector<PluginProduct> library() {
    PluginInstance synth = file("/L/Synth.vst3");
    synth.kinds = {PluginKind::instrument};
    PluginInstance synthAU = file("/U/Synth.component", PluginFormat::audioUnit, ArchClass::intel, InstallScope::user);
    PluginInstance verb = file("/L/Verb.clap", PluginFormat::clap, ArchClass::arm);
    verb.kinds = {PluginKind::effect};
    PluginInstance broken = file("/L/Broken.vst3", PluginFormat::vst3, ArchClass::unknown);
    broken.issues = {PluginIssue::brokenSymlink};
    return {product("Broken", "Acme", {broken}), product("Synth", "Acme", {synth, synthAU}),
            product("Verb", "Zed", {verb})};
}

// Maps each named toolbar action to its enabled state. Actions without an object name are left
// out, and since whole maps are compared, a named action added to or taken from the toolbar fails
// the test too.
std::map<std::string, bool> enabledActions(ContentView& view) {
    std::map<std::string, bool> out;
    for (QAction* a : view.toolbar()->actions())
        if (!a->objectName().isEmpty()) out[a->objectName().toStdString()] = a->isEnabled();
    return out;
}

TEST(ContentViewTest, ActionsDuringABlockedScanAndWithASelection) {
    // Atomic because the scan reads it on another thread while the test goes on. It is declared
    // before the library so that it outlives the scanner holding a reference to it.
    std::atomic<bool> go = false;
    // The scanner holds until the flag is set, which keeps the store in its scanning state for as
    // long as the checks need it.
    test::TestLibrary lib([&go](const PathContext&, const PluginScanner::Progress&) {
        while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ScanResult r;
        r.products = library();
        return r;
    });
    NoUpdater updater;
    ContentView view(lib.store(), updater);
    view.resize(1200, 700);
    view.show(); // the first scan starts here
    ASSERT_TRUE(lib.store().isScanning());
    std::map<std::string, bool> expected = {{"refresh", false}, {"history", true},        {"uninstall", false},
                                            {"details", true},  {"formatCleanup", false}, {"audioAndMidi", true}};
    EXPECT_EQ(enabledActions(view), expected);
    lib.store().setSelection({"some product"}); // names no product of the library
    // The selection is not empty now, yet "uninstall" stays disabled: the action goes by products
    // that can be found, not by the number of selected ids.
    EXPECT_EQ(enabledActions(view), expected);
    go = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lib.store().isScanning(); }, test::patienceMs));
    expected = {{"refresh", true}, {"history", true},       {"uninstall", false},
                {"details", true}, {"formatCleanup", true}, {"audioAndMidi", true}};
    EXPECT_EQ(enabledActions(view), expected); // the scan dropped the unknown product from the selection

    // A selected product keeps "Uninstall" enabled through a rescan.
    lib.store().setSelection({lib.store().products()[1].id});
    expected["uninstall"] = true;
    EXPECT_EQ(enabledActions(view), expected);
    // Reset before the refresh is triggered; with the flag still true the rescan would not be
    // held, and the state during it could not be read reliably.
    go = false;
    view.toolbar()->findChild<QAction*>("refresh")->trigger();
    ASSERT_TRUE(lib.store().isScanning());
    EXPECT_EQ(enabledActions(view), (std::map<std::string, bool>{{"refresh", false},
                                                                 {"history", true},
                                                                 {"uninstall", true},
                                                                 {"details", true},
                                                                 {"formatCleanup", false},
                                                                 {"audioAndMidi", true}}));
    go = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lib.store().isScanning(); }, test::patienceMs));

    QAction* details = view.toolbar()->findChild<QAction*>("details");
    EXPECT_TRUE(view.showInspector());
    details->trigger();
    EXPECT_FALSE(view.showInspector());
    EXPECT_FALSE(view.inspector()->isVisible());
    details->trigger();
    EXPECT_TRUE(view.inspector()->isVisible());

    view.toolbar()->findChild<QAction*>("audioAndMidi")->trigger();
    // The action leaves a request in the store, and the sheets are opened and closed by that flag.
    EXPECT_TRUE(lib.store().showAudioSetup());
    EXPECT_EQ(view.searchField()->placeholderText(), "Name, vendor, path");
    EXPECT_EQ(view.toolbar()->findChild<QAction*>("refresh")->toolTip(), "Scan plugins again (Ctrl+R)");
}

TEST(ContentViewTest, SidebarCountsIgnoreTheSearchAndRowsFlipTheFilters) {
    test::TestLibrary lib;
    NoUpdater updater;
    ContentView view(lib.store(), updater);
    lib.load(library());
    SidebarView* sidebar = view.sidebar();
    const auto titlesAndCounts = [&](const QString& section) {
        std::vector<std::pair<std::string, int>> out;
        for (FilterRow* row : sidebar->rows(section)) out.emplace_back(row->title().toStdString(), row->count());
        return out;
    };
    using Counts = std::vector<std::pair<std::string, int>>;
    // Rows count a product under each format it has: VST3 holds Broken and Synth, AU holds Synth
    // again and CLAP holds Verb, so three products add up to four.
    const Counts formats = {{"VST3", 2}, {"AU", 1}, {"CLAP", 1}};
    EXPECT_EQ(titlesAndCounts("Format"), formats);
    EXPECT_EQ(titlesAndCounts("Type"), (Counts{{"Instruments", 1}, {"Effects", 1}, {"Not recognized", 1}}));
    EXPECT_EQ(titlesAndCounts("Architecture"),
              (Counts{{"Universal (ARM + Intel)", 1}, {"ARM only", 1}, {"Intel only", 1}, {"Undetermined", 1}}));
    // Status rows stay listed with a count of zero.
    EXPECT_EQ(titlesAndCounts("Status"),
              (Counts{{"With issues", 1}, {"Different versions", 0}, {"Duplicate formats", 0}}));
    EXPECT_EQ(titlesAndCounts("Location"), (Counts{{"System", 3}, {"User", 1}}));
    EXPECT_EQ(titlesAndCounts("Vendor"), (Counts{{"Acme", 2}, {"Zed", 1}}));

    FilterRow* vst3 = sidebar->rows("Format")[0];
    view.searchField()->setText("verb");
    EXPECT_EQ(lib.store().search(), "verb");
    EXPECT_EQ(titlesAndCounts("Format"), formats);
    // The view is never shown in this test, so isVisible() would be false for every widget;
    // isVisibleTo() asks whether the button would show if the sidebar did.
    EXPECT_FALSE(sidebar->clearButton()->isVisibleTo(sidebar)); // a search is no filter
    EXPECT_EQ(sidebar->rows("Format")[0], vst3);                // rows are not rebuilt by a search

    vst3->click();
    EXPECT_EQ(lib.store().formats(), (std::set<PluginFormat>{PluginFormat::vst3}));
    EXPECT_TRUE(vst3->isChecked());
    EXPECT_TRUE(sidebar->clearButton()->isVisibleTo(sidebar));
    // CLAP still counts Verb although Verb has no VST3 file: the counts follow the whole library,
    // not the format filter just switched on.
    EXPECT_EQ(titlesAndCounts("Format"), formats);
    vst3->click();
    EXPECT_TRUE(lib.store().formats().empty());
    sidebar->rows("Status")[0]->click();
    EXPECT_TRUE(lib.store().onlyProblems());
    sidebar->clearButton()->click();
    EXPECT_FALSE(lib.store().onlyProblems());
    // Clearing the filters leaves the search text as it was.
    EXPECT_EQ(lib.store().search(), "verb");

    // Folding only hides the vendor rows. They can still be reached through rows(), and no vendor
    // filter is set by it.
    sidebar->setShowVendors(false);
    EXPECT_FALSE(sidebar->rows("Vendor")[0]->isVisibleTo(sidebar));
    EXPECT_TRUE(lib.store().vendors().empty());
}

TEST(ContentViewTest, TheToolbarAndTheInspectorActOnlyOnTheSelectedProductsShown) {
    test::TestLibrary lib;
    NoUpdater updater;
    ContentView view(lib.store(), updater);
    view.resize(1200, 700);
    // The first scan starts with show(), which is not called here, so the loaded products stay the
    // library throughout the test.
    lib.load(library());
    const PluginProduct synth = lib.store().products()[1];
    lib.store().setSelection({synth.id});
    auto* inspector = qobject_cast<DetailPanel*>(view.inspector());
    ASSERT_NE(inspector, nullptr);
    QAction* uninstall = view.toolbar()->findChild<QAction*>("uninstall");
    EXPECT_EQ(inspector->shown(), "product");
    EXPECT_TRUE(uninstall->isEnabled());

    // The search hides the selected product: nothing is shown as selected, and nothing can act on it.
    view.searchField()->setText("verb");
    // The store keeps the id of a hidden product, so the inspector and the toolbar have to combine
    // the selection with what is shown instead of reading the selection alone.
    EXPECT_EQ(lib.store().selection(), std::set<std::string>{synth.id});
    EXPECT_EQ(inspector->shown(), "placeholder");
    EXPECT_FALSE(uninstall->isEnabled());
    EXPECT_FALSE(view.table()->statusBar()->summary().contains("selected"));
    // Triggering from code checks more than the disabled look: no sheet may open for a hidden
    // product.
    uninstall->trigger();
    EXPECT_EQ(view.uninstallSheet(), nullptr);
    // A filter hides it the same way.
    view.searchField()->clear();
    EXPECT_EQ(inspector->shown(), "product");
    // Synth is an instrument, so the effect filter leaves only Verb in the table.
    lib.store().setKinds({PluginKind::effect});
    EXPECT_EQ(inspector->shown(), "placeholder");
    EXPECT_FALSE(uninstall->isEnabled());

    // Shown again, it is what the toolbar uninstalls.
    lib.store().clearFilters();
    EXPECT_EQ(inspector->shown(), "product");
    EXPECT_TRUE(view.table()->statusBar()->summary().endsWith(" · 1 selected"));
    uninstall->trigger();
    QPointer<QDialog> sheet = view.uninstallSheet();
    ASSERT_NE(sheet, nullptr);
    auto* uninstallSheet = qobject_cast<UninstallSheet*>(sheet.data());
    ASSERT_NE(uninstallSheet, nullptr);
    // The session gets the whole product with both its files, equal to the copy taken before any
    // search or filter was set.
    EXPECT_EQ(uninstallSheet->session().products(), std::vector<PluginProduct>{synth});
    sheet->reject();
    // The QPointer turns null when the dialog is deleted; the wait runs the event loop so that a
    // deferred deletion can happen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet; }, test::patienceMs));
}

TEST(ContentViewTest, NoSheetRequestOutlivesTheSheetThatAsked) {
    test::TestLibrary lib;
    NoUpdater updater;
    ContentView view(lib.store(), updater);
    view.resize(1200, 700);
    view.show();
    // "formatCleanup" is disabled while a scan runs, so the first scan must be over before the
    // action is triggered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lib.store().isScanning(); }, 5000));

    // The audio setup asked for while the cleanup sheet is open shows over that sheet.
    view.toolbar()->findChild<QAction*>("formatCleanup")->trigger();
    QPointer<QDialog> cleanup = view.cleanupSheet();
    ASSERT_NE(cleanup, nullptr);
    lib.store().setShowAudioSetup(true);
    QPointer<QDialog> overCleanup = cleanup->findChild<QDialog*>("audioSetupSheet");
    ASSERT_NE(overCleanup, nullptr);
    EXPECT_TRUE(overCleanup->isVisible());
    // One request gives one sheet: while the cleanup sheet shows the setup, the main window must
    // not open a second one.
    EXPECT_EQ(view.audioSetupSheet(), nullptr);

    // The cleanup sheet closes with the request standing: the main window shows the setup, in front.
    cleanup->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cleanup && view.audioSetupSheet(); }, 5000));
    // The earlier setup sheet was a child of the cleanup sheet and went away with it, without
    // being dismissed itself. The request therefore still stands, and the main window takes it
    // over.
    EXPECT_TRUE(lib.store().showAudioSetup());
    QPointer<QDialog> audio = view.audioSetupSheet();
    EXPECT_TRUE(audio->isVisible());
    // The window system may activate the sheet some time after it becomes visible, so activation
    // is polled for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == audio; }, 5000));

    // Asking again while it is open keeps that one sheet; closing it clears the request.
    view.toolbar()->findChild<QAction*>("audioAndMidi")->trigger();
    EXPECT_EQ(view.audioSetupSheet(), audio);
    audio->reject();
    // The flag must be down as soon as reject() returns, ahead of the sheet's deletion. A request
    // left standing would bring the setup back, as it did when the cleanup sheet closed.
    EXPECT_FALSE(lib.store().showAudioSetup());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !audio && !view.audioSetupSheet(); }, 5000));

    // The history and uninstall sheets leave nothing behind either, and take the focus when they open.
    view.toolbar()->findChild<QAction*>("history")->trigger();
    QPointer<QDialog> history = view.historySheet();
    ASSERT_NE(history, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == history; }, 5000));
    history->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !history && !view.historySheet(); }, 5000));
    // Called directly with its own product, so nothing has to be selected in the table first.
    view.uninstall({test::product("Synth", "Acme", {test::file("/L/Synth.vst3")})});
    QPointer<QDialog> uninstall = view.uninstallSheet();
    ASSERT_NE(uninstall, nullptr);
    uninstall->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !uninstall && !view.uninstallSheet(); }, 5000));
}

TEST(ContentViewTest, TabGoesFromPartToPartAndTheArrowKeysThroughTheSidebarsList) {
    // The scanner itself gives these products, because show() starts a scan and its result becomes
    // the library.
    test::TestLibrary lib(test::TestLibrary::giving(library()));
    NoUpdater updater;
    ContentView view(lib.store(), updater);
    view.resize(1200, 700);
    view.show();
    view.activateWindow();
    // QApplication::focusWidget() is null while no window of the application is active, and the
    // keys below are sent to that widget.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lib.store().isScanning(); }, test::patienceMs));
    // Sends the key to whatever has the focus and gives the widget focused afterwards. Each step
    // thus starts where the last one ended, so the order of the checks below cannot be changed
    // freely.
    const auto press = [](int key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key), modifiers);
        return QApplication::focusWidget();
    };
    const auto tab = [&] { return press(Qt::Key_Tab); };
    // Qt reports Shift+Tab as Key_Backtab with the Shift modifier, so both are sent.
    const auto backtab = [&] { return press(Qt::Key_Backtab, Qt::ShiftModifier); };
    SidebarView* sidebar = view.sidebar();
    QWidget* table = view.table()->view();
    // Taken after the scan, since a scan makes the rows again. These pointers serve until the
    // library is loaded anew near the end of the test.
    const std::vector<FilterRow*> formats = sidebar->rows("Format");
    const std::vector<FilterRow*> vendors = sidebar->rows("Vendor");

    // The rows made by the scan are shown once the window's events have run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return formats[0]->isVisible(); }, test::patienceMs));

    // The sidebar's list is one stop between the search field and the table; Tab leaves the table.
    view.searchField()->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(tab(), formats[0]);
    EXPECT_EQ(tab(), table);
    EXPECT_NE(tab(), table);
    EXPECT_EQ(backtab(), table);
    EXPECT_EQ(backtab(), formats[0]);
    EXPECT_EQ(backtab(), view.searchField());
    EXPECT_EQ(backtab(), view.toolbar()->widgetForAction(view.toolbar()->findChild<QAction*>("audioAndMidi")));
    EXPECT_EQ(tab(), view.searchField());
    EXPECT_EQ(tab(), formats[0]);

    // The arrow keys move through the rows as through a list; Space flips the row.
    EXPECT_EQ(press(Qt::Key_Up), formats[0]); // the first row stays
    EXPECT_EQ(press(Qt::Key_Down), formats[1]);
    // Row 1 is AU in the order VST3, AU, CLAP. Switching it on also brings up the Clear Filters
    // bar, which becomes a Tab stop further down.
    press(Qt::Key_Space);
    EXPECT_EQ(lib.store().formats(), std::set<PluginFormat>{PluginFormat::audioUnit});
    EXPECT_EQ(press(Qt::Key_End), vendors.back());
    // The library has two vendors, Acme and Zed, so one step up from the last reaches the first,
    // and the next step reaches the section's header, itself a stop in the list.
    EXPECT_EQ(press(Qt::Key_Up), vendors.front());
    EXPECT_EQ(press(Qt::Key_Up), sidebar->findChild<QToolButton*>("vendorHeader"));
    EXPECT_EQ(press(Qt::Key_Home), formats[0]);
    EXPECT_EQ(press(Qt::Key_Down), formats[1]);
    // Tab leaves the list: the Clear Filters bar shows now, then the table; coming back lands on the row left.
    EXPECT_EQ(tab(), sidebar->clearButton());
    EXPECT_EQ(tab(), table);
    EXPECT_EQ(backtab(), sidebar->clearButton());
    EXPECT_EQ(backtab(), formats[1]);

    // A folded section's rows are skipped; a scan that makes the rows again keeps the keyboard on the same row.
    sidebar->setShowVendors(false);
    // With both vendor rows hidden, the section's header is the last stop in the list.
    EXPECT_EQ(press(Qt::Key_End), sidebar->findChild<QToolButton*>("vendorHeader"));
    EXPECT_EQ(press(Qt::Key_Home), formats[0]);
    EXPECT_EQ(press(Qt::Key_Down), formats[1]);
    std::vector<PluginProduct> more = library();
    // Zither brings neither a new format nor a new vendor, so AU is still at index 1 once the rows
    // are made again.
    more.push_back(product("Zither", "Zed", {file("/L/Zither.clap", PluginFormat::clap)}));
    lib.load(more);
    ASSERT_NE(sidebar->rows("Format")[1], formats[1]); // made again
    EXPECT_EQ(QApplication::focusWidget(), sidebar->rows("Format")[1]);
    // The remembered stop has to move to the new row along with the focus, as it is where Tab
    // returns to in the list.
    EXPECT_EQ(sidebar->keyboardStop(), sidebar->rows("Format")[1]);
}

TEST(ContentViewTest, TheFindShortcutGoesToTheSearchField) {
    test::TestLibrary lib;
    NoUpdater updater;
    ContentView view(lib.store(), updater);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    view.table()->view()->setFocus();
    // The key goes to the table, which has the focus, so the shortcut must work from outside the
    // search field.
    QTest::keyClick(view.table()->view(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), view.searchField());
}

} // namespace
} // namespace morvanel
