/*
 * Runs the update banner inside a real plugin table against a fake updater, and checks how the
 * badge remainder is formatted. The first test stages an update, changes the store's active probes
 * and narrows a second banner, reading the label and the restart button after each step. The
 * checks that follow a staged update or a probe change come with no wait, so the widgets must be
 * up to date when those calls return.
 */
#include "Morvanel/Model/App/AppUpdater.h"
#include "Morvanel/Views/Badges/Badges.h"
#include "Morvanel/Views/Table/PluginTable.h"
#include "Morvanel/Views/Table/TableParts.h"

#include "TestSupport/FakeUpdater.h"
#include "TestSupport/LibraryFixtures.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace morvanel {
namespace {

TEST(UpdateBannerTest, ShownWhileAnUpdateIsReadyRestartWaitsForOpenTestsAndTheTextIsCutWithAnEllipsis) {
    test::TestLibrary lib;
    test::FakeUpdater updater;
    PluginTable table(lib.store(), updater, [](std::vector<PluginProduct>) {});
    table.resize(900, 400);
    table.show();
    auto* banner = table.findChild<UpdateBanner*>("updateBanner");
    auto* text = table.findChild<QLabel*>("updateText");
    auto* restart = table.findChild<QPushButton*>("restartNow");
    ASSERT_TRUE(banner && text && restart);
    EXPECT_FALSE(banner->isVisibleTo(&table));

    updater.stage(AppUpdater::ReadyUpdate{"2.0", "Faster scans.\nFewer crashes."});
    EXPECT_TRUE(banner->isVisibleTo(&table));
    EXPECT_EQ(banner->text(), "Morvanel 2.0 is ready and will install when you quit.");
    EXPECT_EQ(text->text(), banner->text());
    EXPECT_EQ(text->toolTip(), "Faster scans.\nFewer crashes.");
    EXPECT_TRUE(restart->isEnabled());
    EXPECT_EQ(restart->toolTip(), "");
    restart->click();
    EXPECT_EQ(updater.restarts, 1);

    // A test open: no restart until it closes.
    lib.store().setActiveProbes({{"/L/Synth.vst3", ProbePhase::open}});
    EXPECT_FALSE(restart->isEnabled());
    EXPECT_EQ(restart->toolTip(), "Close the open tests first");
    lib.store().setActiveProbes({});
    EXPECT_TRUE(restart->isEnabled());
    EXPECT_EQ(restart->toolTip(), "");

    // Too narrow for the sentence: it ends in an ellipsis, and reads whole again once there is room.
    UpdateBanner narrow(lib.store(), updater);
    narrow.resize(300, 40);
    narrow.show();
    auto* cut = narrow.findChild<QLabel*>("updateText");
    // The cut may come only with a later layout or resize event, so this polls with the event loop
    // running. The banner's own text() stays the whole sentence, which makes a difference between
    // the two the sign of a cut.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cut->text() != narrow.text(); }, 5000));
    EXPECT_TRUE(cut->text().endsWith(QStringLiteral("…"))) << cut->text().toStdString();
    // chopped(1) drops the ellipsis, a single QChar; what is left must be the beginning of the
    // full sentence.
    EXPECT_TRUE(narrow.text().startsWith(cut->text().chopped(1)));
    narrow.resize(900, 40);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cut->text() == narrow.text(); }, 5000));

    updater.stage(AppUpdater::ReadyUpdate{"2.1", std::nullopt});
    EXPECT_EQ(text->toolTip(), ""); // no notes, no tooltip
    updater.stage(std::nullopt);
    EXPECT_FALSE(banner->isVisibleTo(&table));
}

TEST(BadgeTest, TheRemainderCountIsWrittenInTheUsersLocale) {
    // A default-constructed QLocale takes the current default, so it must be made before the first
    // setDefault. Without the restore at the end, later tests in the process would format in the
    // last locale set here.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(BadgePainter::remainder(1234), "+1.234");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(BadgePainter::remainder(1234), "+1,234");
    EXPECT_EQ(BadgePainter::remainder(2), "+2");
    QLocale::setDefault(before);
}

} // namespace
} // namespace morvanel
