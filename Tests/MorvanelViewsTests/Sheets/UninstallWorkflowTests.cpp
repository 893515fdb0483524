// The whole uninstall on a fake system root and a test home: the real related-files search, the user's Trash in
// the freedesktop layout, the plain shell runner, the history file and the scan; then the way back through the
// history sheet.

#include "Morvanel/Views/Sheets/History/HistorySheet.h"
#include "Morvanel/Views/Sheets/Uninstall/UninstallSheet.h"

#include "Morvanel/Model/Library/LibraryStore.h"
#include "MorvanelCore/Platform/OsascriptRunner.h"
#include "MorvanelCore/Platform/SystemTrash.h"
#include "MorvanelCore/Removal/HistoryStore.h"

#include "TestSupport/TestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace morvanel {
namespace {

namespace fs = std::filesystem;

// Puts both arguments into the XML without escaping, so callers must pass text free of characters
// such as & and <. The name serves as CFBundleName and as CFBundleExecutable, so the binary a test
// writes under Contents/MacOS must bear the same name.
std::string bundlePlist(const std::string& identifier, const std::string& name) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>" +
           identifier + "</string><key>CFBundleName</key><string>" + name +
           "</string><key>CFBundleShortVersionString</key><string>1.0</string>"
           "<key>CFBundleExecutable</key><string>" +
           name + "</string></dict></plist>\n";
}

TEST(UninstallWorkflowTest, CompleteUninstallMovesFilesAndChosenRelatedFileToTheTrashAndTheHistoryPutsThemBack) {
    test::TempDir dir;
    const fs::path root = dir / "root", home = dir / "home";
    const fs::path vst3 = root / "Library/Audio/Plug-Ins/VST3/Alpha.vst3";
    const fs::path component = root / "Library/Audio/Plug-Ins/Components/Alpha.component";
    // Both formats carry the same identifier and name. The scan must join them into one product
    // with two instances, as checked below.
    for (const fs::path& bundle : {vst3, component}) {
        test::writeFile(bundle / "Contents/Info.plist", bundlePlist("com.acme.alpha", "Alpha"));
        test::writeFile(bundle / "Contents/MacOS/Alpha", std::string(4096, 'x'));
    }
    // The file name is the bundles' identifier plus .plist, and the session is expected to choose
    // this file without a click.
    const fs::path preferences = home / "Library/Preferences/com.acme.alpha.plist";
    test::writeFile(preferences, bundlePlist("com.acme.alpha", "Alpha"));
    const std::string trashFolder = (home / ".local/share/Trash").string();

    LibraryDependencies library = LibraryDependencies::live();
    // The live dependencies get the temporary root and home before the store is built from them,
    // so that the scan looks there and not at the machine's own folders.
    library.context = PathContext(root.string(), home.string());
    LibraryStore store(library);
    bool scanned = false;
    store.scan([&] { scanned = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return scanned; }, test::patienceMs));
    // These have to be assertions that end the test: front() on an empty product list would be
    // undefined behaviour.
    ASSERT_EQ(store.products().size(), 1u);
    ASSERT_EQ(store.products().front().instances.size(), 2u);

    UninstallDependencies removal = UninstallDependencies::live(store.dependencies().context);
    // Only the engine is replaced, so that files go to the test's Trash folder. The folder is
    // captured by value because the factory outlives this step: the history session below gets the
    // same one and so looks for the items where the uninstall put them.
    removal.engine = [trashFolder](const PathContext& context) {
        return std::make_unique<UninstallEngine>(context, std::make_shared<SystemTrash>(trashFolder),
                                                 std::make_shared<OsascriptRunner>(false), nullptr);
    };
    auto* session = new UninstallSession(store.products(), store, std::nullopt, removal);
    UninstallSheet sheet(session);
    // The sheet lives on the stack. If Qt deleted it on close, it would be destroyed twice.
    sheet.setAttribute(Qt::WA_DeleteOnClose, false);
    sheet.open();
    // The search for related files ends later, and related() stays empty until then. The choice is
    // read only after it has a value.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->related().has_value(); }, test::patienceMs));
    // Resolved while the file still exists, since fs::canonical throws for a missing path. Both
    // sides are resolved so that a symbolic link in the temporary folder's path makes no
    // difference, and the set makes the order irrelevant.
    const std::string preferencesPath = fs::canonical(preferences).string();
    std::set<std::string> chosen;
    for (const std::string& path : session->chosenRelated()) chosen.insert(fs::weakly_canonical(path).string());
    ASSERT_EQ(chosen, std::set<std::string>{preferencesPath});

    bool rescanned = false;
    // Connected before the click so that no change is missed. Each signal overwrites the flag, so
    // it tells whether the list was empty at the latest change.
    QObject::connect(&store, &LibraryStore::productsChanged, [&] { rescanned = store.products().empty(); });
    sheet.findChild<QPushButton*>("moveToTrash")->click();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return session->phase() == UninstallSession::Phase::finished; }, test::patienceMs));
    // The finished phase covers the removal only. The library's new scan is a separate wait, and
    // the flag alone could be set while a scan still runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rescanned && !store.isScanning(); }, test::patienceMs));

    // Three items in the Trash, each with its info file; nothing left in place.
    const std::vector<std::string> names = {"Alpha.component", "Alpha.vst3", "com.acme.alpha.plist"};
    // The info file adds its suffix to the whole name: files/Alpha.vst3 goes with
    // info/Alpha.vst3.trashinfo.
    for (const std::string& name : names) {
        EXPECT_TRUE(fs::exists(fs::path(trashFolder) / "files" / name)) << name;
        EXPECT_TRUE(fs::exists(fs::path(trashFolder) / "info" / (name + ".trashinfo"))) << name;
    }
    EXPECT_FALSE(fs::exists(vst3));
    EXPECT_FALSE(fs::exists(component));
    EXPECT_FALSE(fs::exists(preferences));

    // A separate HistoryStore on the same context loads the record, so it must have been stored
    // and not merely kept in the session. Its three items are the two bundles and the preferences
    // file.
    const std::vector<HistoryRecord> history = HistoryStore(store.dependencies().context).load();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.front().title, "Alpha");
    EXPECT_EQ(history.front().items.size(), 3u);
    ASSERT_TRUE(session->report() && session->report()->record);
    EXPECT_EQ(*session->report()->record, history.front());
    EXPECT_TRUE(session->report()->failures.empty());

    // The result page.
    QWidget* result = sheet.findChild<QWidget*>("result");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->findChild<QLabel*>("symbolText")->text(), "3 items moved to the Trash");
    // Only the ending is compared, which leaves the size in front of it open.
    EXPECT_TRUE(result->findChild<QLabel*>("freed")->text().endsWith(
        " can be freed by emptying the Trash. Until you do, you can restore everything from History."));
    // With no failures the heading must be missing from the page altogether, not just hidden.
    EXPECT_EQ(result->findChild<QWidget*>("failedHeading"), nullptr);
    EXPECT_EQ(result->findChild<QWidget*>("servicesNotice"), nullptr);

    // The history sheet puts the three items back from the Trash, and the library shows the product again.
    HistorySheet historySheet(new HistorySession(store, removal.engine));
    historySheet.open();
    ASSERT_EQ(historySheet.rows().size(), 1);
    bool back = false;
    QObject::connect(&store, &LibraryStore::productsChanged, [&] { back = store.products().size() == 1; });
    historySheet.rows()[0]->findChild<QPushButton*>("restore")->click();
    // The sheet stops being busy when the restore ends. The scan that brings the product back is
    // waited for further down.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !historySheet.busy(); }, test::patienceMs));
    EXPECT_EQ(historySheet.outcome(), "3 items restored.");
    for (const fs::path& path : {vst3, component, preferences}) EXPECT_TRUE(fs::exists(path)) << path;
    // The info files must go along with the items, or the Trash would keep entries for files it no
    // longer holds.
    for (const std::string& name : names) {
        EXPECT_FALSE(fs::exists(fs::path(trashFolder) / "files" / name)) << name;
        EXPECT_FALSE(fs::exists(fs::path(trashFolder) / "info" / (name + ".trashinfo"))) << name;
    }
    const std::vector<HistoryRecord> after = HistoryStore(store.dependencies().context).load();
    // Restoring marks the record and keeps it, so the count stays at one, and the store's own list
    // must match what was saved.
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(after.front().isFullyRestored());
    EXPECT_EQ(store.history(), after);
    EXPECT_EQ(historySheet.rows()[0]->findChild<QLabel*>("restored")->text(), "Restored");
    ASSERT_TRUE(QTest::qWaitFor([&] { return back && !store.isScanning(); }, test::patienceMs));
    EXPECT_EQ(store.products().front().instances.size(), 2u);
}

} // namespace
} // namespace morvanel
