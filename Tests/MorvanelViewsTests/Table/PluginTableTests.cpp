#include "Morvanel/Model/App/AppUpdater.h"
#include "Morvanel/Views/Table/PluginTable.h"
#include "Morvanel/Views/Table/PluginTableModel.h"
#include "Morvanel/Views/Table/TableParts.h"

#include "TestSupport/LibraryFixtures.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <ctime>

namespace morvanel {
namespace {

using test::file;
using test::product;

/// Four products in library order: Delta (1.10, Intel), Alpha (1.9, ARM), Echo (1.9, ARM), Bravo (no version, AU
/// and VST3).
std::vector<PluginProduct> library() {
    PluginInstance delta = file("/L/Delta.vst3", PluginFormat::vst3, ArchClass::intel);
    delta.version = "1.10";
    PluginInstance alpha = file("/L/Alpha.vst3", PluginFormat::vst3, ArchClass::arm);
    alpha.version = "1.9";
    PluginInstance echo = file("/L/Echo.vst3", PluginFormat::vst3, ArchClass::arm);
    echo.version = "1.9";
    PluginInstance bravoAU = file("/L/Bravo.component", PluginFormat::audioUnit, ArchClass::universal);
    PluginInstance bravoVST3 = file("/L/Bravo.vst3", PluginFormat::vst3, ArchClass::universal);
    return {product("Delta", "V", {delta}), product("Alpha", "V", {alpha}), product("Echo", "V", {echo}),
            product("Bravo", "V", {bravoAU, bravoVST3})};
}

class PluginTableTest : public testing::Test {
protected:
    void SetUp() override {
        lib.load(library());
        table = std::make_unique<PluginTable>(
            lib.store(), updater, [this](std::vector<PluginProduct> p) { uninstalled.push_back(std::move(p)); });
        table->resize(900, 500);
        table->show();
    }
    std::vector<std::string> shownNames() const {
        std::vector<std::string> out;
        for (const PluginRow& row : table->model()->rows()) out.push_back(row.name());
        return out;
    }
    void clickHeader(int column) {
        QHeaderView* header = table->view()->horizontalHeader();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 10, header->height() / 2));
    }
    void clickRow(int row, Qt::KeyboardModifiers modifiers = {}) {
        const QRect rect = table->view()->visualRect(table->model()->index(row, PluginTableModel::name));
        QTest::mouseClick(table->view()->viewport(), Qt::LeftButton, modifiers, rect.center());
    }
    QPoint rowCentre(int row) const {
        return table->view()->visualRect(table->model()->index(row, PluginTableModel::name)).center();
    }
    /// Right-clicks a point of the table's viewport as the window system does (press and release on the window,
    /// which makes the context menu event), and gives the menu that opened.
    QMenu* rightClick(const QPoint& inViewport) {
        QWidget* viewport = table->view()->viewport();
        QTest::mouseClick(table->window()->windowHandle(), Qt::RightButton, {},
                          viewport->mapTo(table->window(), inViewport));
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        EXPECT_NE(menu, nullptr);
        return menu;
    }
    /// Triggers the menu's action named `name` and closes the menu.
    void choose(QMenu* menu, const char* name) {
        menu->findChild<QAction*>(name)->trigger();
        menu->close();
    }
    /// The names of the selected products, hidden ones included.
    std::set<std::string> selectedNames() {
        std::set<std::string> out;
        for (const PluginProduct& p : lib.store().products())
            if (lib.store().selection().count(p.id)) out.insert(p.name);
        return out;
    }
    static std::vector<std::string> namesOf(const std::vector<PluginProduct>& products) {
        std::vector<std::string> out;
        for (const PluginProduct& p : products) out.push_back(p.name);
        return out;
    }
    QStringList menuTexts(QMenu* menu) {
        QStringList out;
        for (QAction* a : menu->actions()) out << (a->isSeparator() ? "—" : a->text());
        return out;
    }

    test::TestLibrary lib;
    NoUpdater updater;
    std::unique_ptr<PluginTable> table;
    std::vector<std::vector<PluginProduct>> uninstalled;
};

TEST(PluginTableDateTest, TwoDigitFieldsInTheOrderAndWithTheSeparatorsOfTheLocale) {
    // Noon UTC: the same day in every time zone the tests run in.
    const RowDate date{std::chrono::sys_days{std::chrono::year{2026} / 3 / 7} + std::chrono::hours{12}};
    const struct {
        QLocale locale;
        const char* shown;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "03/07/26"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "07/03/26"},
        {QLocale(QLocale::German, QLocale::Germany), "07.03.26"},
        {QLocale::c(), "03/07/26"}, // Qt's C pattern names the month; the C locale's dates are numeric
    };
    const QLocale before;
    for (const auto& c : cases) {
        QLocale::setDefault(c.locale);
        EXPECT_EQ(PluginTableModel::shortDate(date), c.shown) << c.locale.name().toStdString();
    }
    QLocale::setDefault(before);

    // A row without dates shows the first day of the year 1, also where local time lies west of UTC.
    const QByteArray zone = qgetenv("TZ");
    for (const char* tz : {"UTC", "America/Los_Angeles", "Asia/Tokyo"}) {
        qputenv("TZ", tz);
        tzset();
        EXPECT_EQ(PluginTableModel::shortDate(PluginRow::distantPast), "01/01/01") << tz;
        EXPECT_EQ(PluginTableModel::shortDate(date), "03/07/26") << tz;
    }
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    tzset();
}

TEST_F(PluginTableTest, HeaderClicksSortAndANewHeaderStartsAscending) {
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"Alpha", "Bravo", "Delta", "Echo"}));
    clickHeader(PluginTableModel::version);
    // "—" sorts before digits; 1.9 before 1.10; equal versions keep library order (Alpha before Echo).
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"Bravo", "Alpha", "Echo", "Delta"}));
    clickHeader(PluginTableModel::version);
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"Delta", "Alpha", "Echo", "Bravo"}));
    clickHeader(PluginTableModel::architecture);
    EXPECT_EQ(lib.store().sortOrder().front(), (SortComparator{SortComparator::Column::arch, true}));
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"Alpha", "Echo", "Bravo", "Delta"})); // ARM first
    EXPECT_EQ(table->view()->horizontalHeader()->sortIndicatorSection(), PluginTableModel::architecture);
}

TEST_F(PluginTableTest, AHiddenSelectedProductStaysSelectedButOnlyTheShownOnesAreActedOn) {
    clickRow(0);                      // Alpha
    clickRow(2, Qt::ControlModifier); // Delta
    ASSERT_EQ(lib.store().selection().size(), 2u);
    lib.store().setSearch("delta"); // hides Alpha
    EXPECT_EQ(shownNames(), (std::vector<std::string>{"Delta"}));
    EXPECT_EQ(selectedNames(), (std::set<std::string>{"Alpha", "Delta"}));
    EXPECT_TRUE(table->view()->selectionModel()->isRowSelected(0, {})); // visible ones selected again
    EXPECT_TRUE(table->statusBar()->summary().endsWith(" · 1 selected")) << table->statusBar()->summary().toStdString();

    // Delete, and the menu of the selected row, take only what the table shows.
    table->view()->setFocus();
    QTest::keyClick(table->view(), Qt::Key_Delete);
    ASSERT_EQ(uninstalled.size(), 1u);
    EXPECT_EQ(namesOf(uninstalled[0]), std::vector<std::string>{"Delta"});
    QMenu* menu = rightClick(rowCentre(0));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menuTexts(menu), (QStringList{"Show in File Manager", "Copy Path", "—", "Uninstall…"}));
    choose(menu, "uninstall");
    EXPECT_EQ(namesOf(uninstalled.back()), std::vector<std::string>{"Delta"});

    // Shown again, the hidden product is selected and acted on again.
    lib.store().setSearch("");
    EXPECT_TRUE(table->statusBar()->summary().endsWith(" · 2 selected")) << table->statusBar()->summary().toStdString();
    QTest::keyClick(table->view(), Qt::Key_Backspace);
    EXPECT_EQ(namesOf(uninstalled.back()), (std::vector<std::string>{"Delta", "Alpha"})); // library order

    // Nothing shown is selected: Delete does nothing.
    lib.store().setSearch("bravo");
    QTest::keyClick(table->view(), Qt::Key_Delete);
    EXPECT_TRUE(uninstalled.back().empty());
    EXPECT_FALSE(table->statusBar()->summary().contains("selected"));
}

TEST_F(PluginTableTest, APlainClickOrKeyMoveReplacesTheSelectionHiddenProductsIncluded) {
    clickRow(0);                // Alpha
    lib.store().setSearch("o"); // Bravo (.component) and Echo; Alpha is hidden but stays selected
    ASSERT_EQ(shownNames(), (std::vector<std::string>{"Bravo", "Echo"}));
    EXPECT_EQ(selectedNames(), (std::set<std::string>{"Alpha"}));

    clickRow(0, Qt::ControlModifier); // adds Bravo, keeps Alpha
    EXPECT_EQ(selectedNames(), (std::set<std::string>{"Alpha", "Bravo"}));
    clickRow(1, Qt::ShiftModifier); // extends to Echo, keeps Alpha
    EXPECT_EQ(selectedNames(), (std::set<std::string>{"Alpha", "Bravo", "Echo"}));
    clickRow(1, Qt::ControlModifier); // takes Echo away, keeps Alpha
    EXPECT_EQ(selectedNames(), (std::set<std::string>{"Alpha", "Bravo"}));

    table->view()->setFocus();
    QTest::keyClick(table->view(), Qt::Key_Up); // from Echo, the key move selects Bravo alone
    EXPECT_EQ(selectedNames(), (std::set<std::string>{"Bravo"}));
    EXPECT_TRUE(table->statusBar()->summary().endsWith(" · 1 selected")) << table->statusBar()->summary().toStdString();

    clickRow(1, Qt::ControlModifier);
    lib.store().setSearch("echo");
    clickRow(0); // Echo was already selected: the plain click still drops the hidden Bravo
    EXPECT_EQ(selectedNames(), (std::set<std::string>{"Echo"}));
    QTest::keyClick(table->view(), Qt::Key_Delete);
    ASSERT_EQ(uninstalled.size(), 1u);
    ASSERT_EQ(uninstalled[0].size(), 1u);
    EXPECT_EQ(uninstalled[0][0].name, "Echo");
}

TEST_F(PluginTableTest, ARightClickKeepsTheSelectionAndItsMenuActsOnTheSelectionOrTheClickedRow) {
    clickRow(0);
    clickRow(1, Qt::ControlModifier);
    clickRow(2, Qt::ControlModifier); // Alpha, Bravo and Delta selected
    const std::set<std::string> three = {"Alpha", "Bravo", "Delta"};

    QMenu* unselected = rightClick(rowCentre(3)); // Echo
    ASSERT_NE(unselected, nullptr);
    EXPECT_EQ(selectedNames(), three);
    EXPECT_FALSE(table->view()->selectionModel()->isRowSelected(3, {}));
    EXPECT_EQ(menuTexts(unselected), (QStringList{"Show in File Manager", "Copy Path", "—", "Uninstall…"}));
    choose(unselected, "uninstall");
    ASSERT_EQ(uninstalled.back().size(), 1u);
    EXPECT_EQ(uninstalled.back()[0].name, "Echo");

    QMenu* selected = rightClick(rowCentre(1));
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(menuTexts(selected), (QStringList{"Show in File Manager", "Copy Path", "—", "Uninstall 3 Plugins…"}));
    choose(selected, "uninstall");
    std::vector<std::string> names;
    for (const PluginProduct& p : uninstalled.back()) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Delta", "Alpha", "Bravo"}));
    EXPECT_EQ(selectedNames(), three);

    QMenu* empty = rightClick(QPoint(5, table->view()->viewport()->height() - 5));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(menuTexts(empty), (QStringList{"Uninstall…"}));
    const size_t before = uninstalled.size();
    choose(empty, "uninstall");
    ASSERT_EQ(uninstalled.size(), before + 1);
    EXPECT_TRUE(uninstalled.back().empty()); // the main window does nothing with it
    EXPECT_EQ(selectedNames(), three);
}

TEST_F(PluginTableTest, CopyPathTakesTheFirstFileEvenWhenAFilterHidesIt) {
    lib.store().setFormats({PluginFormat::vst3}); // Bravo shows only its VST3 file
    const int bravo = table->model()->rowOf(lib.store().products()[3].id);
    ASSERT_GE(bravo, 0);
    QMenu* menu = rightClick(rowCentre(bravo));
    ASSERT_NE(menu, nullptr);
    choose(menu, "copyPath");
    EXPECT_EQ(QApplication::clipboard()->text(), "/L/Bravo.component");
}

TEST_F(PluginTableTest, EachOverlay) {
    EXPECT_EQ(table->overlay(), "");
    lib.store().setSearch("zzz");
    EXPECT_EQ(table->overlay(), "searchEmpty");
    EXPECT_EQ(table->findChild<EmptyStateView*>()->title(), "No Results for “zzz”");
    lib.store().setSearch("");
    lib.store().setFormats({PluginFormat::clap});
    EXPECT_EQ(table->overlay(), "noResults");
    EXPECT_EQ(table->findChild<EmptyStateView*>()->description(), "No plugin matches the active filters.");
    lib.store().clearFilters();
    lib.load({});
    EXPECT_EQ(table->overlay(), "noPlugins");
    EXPECT_EQ(table->findChild<EmptyStateView*>()->title(), "No plugins found");
}

TEST(PluginTableScanTest, TheScanningViewOnlyWhileTheFirstScanRuns) {
    std::atomic<bool> go = false;
    test::TestLibrary lib([&go](const PathContext&, const PluginScanner::Progress& progress) {
        while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        progress(1, 2);
        ScanResult r;
        r.products = library();
        return r;
    });
    NoUpdater updater;
    PluginTable table(lib.store(), updater, [](std::vector<PluginProduct>) {});
    table.show();
    lib.store().scan();
    EXPECT_EQ(table.overlay(), "scanning");
    auto* text = table.findChild<QLabel*>("scanningText");
    EXPECT_EQ(text->text(), "Searching for plugins…");
    go = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lib.store().isScanning(); }, test::patienceMs));
    EXPECT_EQ(table.overlay(), "");
    EXPECT_EQ(text->text(), "Analyzing 1 of 2 plugins…");
    // A rescan of a library with products keeps its rows and shows no overlay.
    go = false;
    lib.store().scan();
    EXPECT_EQ(table.overlay(), "");
    EXPECT_EQ(table.model()->rows().size(), 4u);
    go = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lib.store().isScanning(); }, test::patienceMs));
}

} // namespace
} // namespace morvanel
