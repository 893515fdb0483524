#include "Morvanel/Views/Sheets/History/HistorySheet.h"

#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Views/Support/Notice.h"
#include "MorvanelCore/Platform/SystemTrash.h"
#include "MorvanelCore/Removal/HistoryStore.h"

#include "Sheets/SheetShots.h"
#include "TestSupport/LibraryFixtures.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace morvanel {
namespace {

namespace fs = std::filesystem;

TrashedItem item(const std::string& original, const std::string& trash, bool restored = false) {
    TrashedItem i;
    i.originalPath = original;
    i.trashPath = trash;
    i.sizeBytes = 4096;
    i.restored = restored;
    return i;
}

HistoryRecord record(const std::string& title, double seconds, std::vector<TrashedItem> items) {
    return {UUID::random(), Dates::fromSeconds(seconds), title, std::move(items)};
}

/// The user's Trash, holding the restore at its first item back until the test lets it go on.
struct HeldTrash final : SystemTrash {
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    using SystemTrash::SystemTrash;

    bool forget(const std::string& trashPath) noexcept override {
        std::unique_lock lock(mutex);
        released.wait(lock, [this] { return go; });
        return SystemTrash::forget(trashPath);
    }
    void release() {
        std::lock_guard lock(mutex);
        go = true;
        released.notify_all();
    }
};

struct HistorySheetTest : testing::Test {
    std::atomic<int> scans = 0;
    test::TestLibrary lib{[this](const PathContext&, const PluginScanner::Progress&) {
        ++scans;
        return ScanResult{};
    }};
    fs::path trash = lib.home().path() / "home/.local/share/Trash/files";
    std::shared_ptr<HeldTrash> held =
        std::make_shared<HeldTrash>((lib.home().path() / "home/.local/share/Trash").string());
    HistoryRecord alpha =
        record("Alpha", 1'773'000'000,
               {item("/Library/Audio/Plug-Ins/Components/Alpha.component", (trash / "Alpha.component").string(), true),
                item("/Library/Audio/Plug-Ins/VST3/Alpha.vst3", (trash / "Alpha.vst3").string()),
                item("/Users/me/Library/Preferences/com.acme.alpha.plist", (trash / "com.acme.alpha.plist").string())});
    HistoryRecord beta = record("Beta", 1'772'000'000,
                                {item("/Library/Audio/Plug-Ins/CLAP/Beta.clap", (trash / "Beta.clap").string(), true)});
    HistoryRecord gamma = record("2 plugins", 1'771'000'000,
                                 {item("/Library/Audio/Plug-Ins/CLAP/Gamma.clap", (trash / "Gamma.clap").string())});

    HistorySheetTest() { fs::create_directories(trash); }
    ~HistorySheetTest() override { held->release(); }

    void store(std::vector<HistoryRecord> records) { HistoryStore(lib.context()).save(records); }
    /// A session whose engines move through the test's Trash; no item here needs the administrator.
    HistorySession* session() {
        return new HistorySession(lib.store(), [this](const PathContext& context) {
            return std::make_unique<UninstallEngine>(context, held, nullptr, nullptr);
        });
    }
    std::unique_ptr<HistorySheet> sheet() {
        auto s = std::make_unique<HistorySheet>(session());
        s->open();
        return s;
    }
    /// An item of this user under the test's root, in the Trash (`inTrash`) and with something at its place
    /// (`occupied`), as a removal would have left it.
    TrashedItem placed(const std::string& relative, bool inTrash, bool occupied = false) {
        const fs::path original = fs::path(lib.context().systemRoot) / relative;
        const fs::path trashed = trash / original.filename();
        if (inTrash) test::writeFile(trashed, "removed " + relative);
        if (occupied) test::writeFile(original, "new " + relative);
        TrashedItem i = item(original.string(), trashed.string());
        i.ownerUID = ::getuid();
        i.ownerGID = ::getgid();
        return i;
    }
};

std::vector<std::string> titles(const HistorySheet& sheet) {
    std::vector<std::string> out;
    for (HistoryRow* row : sheet.rows()) out.push_back(row->findChild<QLabel*>("recordTitle")->text().toStdString());
    return out;
}

std::vector<std::string> itemStates(const HistoryRow& row) {
    std::vector<std::string> out;
    for (QLabel* state : row.findChildren<QLabel*>("itemState")) out.push_back(state->text().toStdString());
    return out;
}

/// The notice that the history cannot be read now, when the sheet shows one: once new rows are shown (rows they
/// replaced are hidden, and go later).
const Notice* unreadableNotice(const HistorySheet& sheet) {
    QCoreApplication::processEvents();
    for (const Notice* notice : sheet.findChildren<Notice*>("unreadable"))
        if (notice->isVisibleTo(&sheet)) return notice;
    return nullptr;
}

QPushButton* restoreButton(const HistoryRow* row) {
    return row->findChild<QPushButton*>("restore");
}

TEST_F(HistorySheetTest, AnEmptyHistoryShowsThePlaceholderAndOnlyClose) {
    auto s = sheet();
    EXPECT_EQ(s->size(), QSize(680, 520));
    EXPECT_TRUE(s->rows().empty());
    QWidget* placeholder = s->findChild<QWidget*>("placeholder");
    ASSERT_NE(placeholder, nullptr);
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_EQ(s->findChild<QLabel*>("placeholderTitle")->text(), "No uninstalls");
    EXPECT_FALSE(s->findChild<QLabel*>("outcome")->isVisible());
    EXPECT_TRUE(s->findChild<QPushButton*>("close")->isDefault());
    EXPECT_TRUE(test::saveShot(*s, "history-empty.png"));
    QTest::keyClick(s.get(), Qt::Key_Return);
    EXPECT_FALSE(s->isVisible());

    // Every presentation reads the file again.
    store({alpha});
    auto again = sheet();
    EXPECT_EQ(titles(*again), std::vector<std::string>{"Alpha"});
}

// A history file that is there but cannot be read now is never shown as empty: with no history read before, the
// placeholder says that it cannot be read and why; a list read before stays, and says that it may not be the whole.
TEST_F(HistorySheetTest, AHistoryThatCannotBeReadNowSaysSoAndWhyNeverThatThereAreNoUninstalls) {
    const std::string reason = "cannot read " + HistoryStore(lib.context()).file + ": Input/output error";
    auto s = sheet();
    lib.store().applyHistory({{}, reason});
    EXPECT_TRUE(s->findChild<QWidget*>("placeholder")->isVisible());
    EXPECT_EQ(s->findChild<QLabel*>("placeholderTitle")->text(), "History can't be read now");
    EXPECT_EQ(s->findChild<QLabel*>("placeholderDescription")->text().toStdString(), reason);
    EXPECT_TRUE(test::saveShot(*s, "history-unreadable.png"));

    // Read, then unreadable again: the rows stay, under a notice.
    lib.store().applyHistory({{alpha, beta}, std::nullopt});
    EXPECT_EQ(titles(*s), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(unreadableNotice(*s), nullptr);
    lib.store().applyHistory({{}, reason});
    EXPECT_EQ(titles(*s), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_FALSE(s->findChild<QWidget*>("placeholder")->isVisible());
    const Notice* notice = unreadableNotice(*s);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text().toStdString(),
              "History can't be read now: " + reason + ". The list is as it was last read.");
    EXPECT_TRUE(test::saveShot(*s, "history-unreadable-list.png"));

    // Once it reads again, the notice goes, and an empty history is simply empty.
    lib.store().applyHistory({{}, std::nullopt});
    EXPECT_EQ(unreadableNotice(*s), nullptr);
    EXPECT_EQ(s->findChild<QLabel*>("placeholderTitle")->text(), "No uninstalls");
}

TEST_F(HistorySheetTest, RowsNewestFirstWithTheirItemStatesAndButtons) {
    fs::create_directories(trash / "Alpha.vst3");                                 // still in the Trash
    fs::create_symlink(trash / "nowhere", trash / "com.acme.alpha.plist.broken"); // a dangling link counts too
    alpha.items.push_back(item("/Library/Alpha Link", (trash / "com.acme.alpha.plist.broken").string()));
    store({alpha, beta});
    auto s = sheet();
    ASSERT_EQ(titles(*s), (std::vector<std::string>{"Alpha", "Beta"}));
    HistoryRow* first = s->rows()[0];
    HistoryRow* second = s->rows()[1];
    EXPECT_TRUE(first->findChild<QLabel*>("summary")->text().endsWith(" · 4 items · 16 KB"))
        << first->findChild<QLabel*>("summary")->text().toStdString();
    EXPECT_TRUE(first->findChild<QLabel*>("summary")->text().startsWith("Mar "));
    ASSERT_NE(restoreButton(first), nullptr);
    EXPECT_TRUE(restoreButton(first)->isEnabled());
    EXPECT_EQ(restoreButton(second), nullptr); // every item back: no button
    EXPECT_EQ(second->findChild<QLabel*>("restored")->text(), "Restored");

    EXPECT_FALSE(first->isExpanded()); // closed at first
    first->findChild<QToolButton*>("disclosure")->click();
    EXPECT_TRUE(first->isExpanded());
    EXPECT_EQ(itemStates(*first),
              (std::vector<std::string>{"Restored", "In the Trash", "Trash emptied", "In the Trash"}));
    EXPECT_TRUE(test::saveShot(*s, "history.png"));
}

TEST_F(HistorySheetTest, ARestoreLocksTheListThenReportsReloadsAndRescans) {
    // One item already back, one that comes back, one whose place is taken, one whose Trash was emptied.
    const HistoryRecord restoring = record(
        "Alpha", 1'773'000'000,
        {item((fs::path(lib.context().systemRoot) / "Library/Audio/Plug-Ins/Components/Alpha.component").string(),
              (trash / "Alpha.component").string(), true),
         placed("Library/Audio/Plug-Ins/VST3/Alpha.vst3", true),
         placed("Library/Preferences/com.acme.alpha.plist", true, true),
         placed("Library/Audio/Plug-Ins/CLAP/Alpha.clap", false)});
    store({restoring, beta, gamma});
    auto s = sheet();
    const int scansBefore = scans;
    restoreButton(s->rows()[0])->click();
    ASSERT_TRUE(s->busy().has_value());
    EXPECT_EQ(*s->busy(), restoring.id);
    EXPECT_FALSE(s->outcome().has_value());
    EXPECT_NE(s->rows()[0]->findChild<QWidget*>("spinner"), nullptr);
    EXPECT_EQ(restoreButton(s->rows()[0]), nullptr);
    EXPECT_FALSE(restoreButton(s->rows()[2])->isEnabled()); // one restore at a time
    s->restore(gamma);                                      // asked anyway: nothing starts
    EXPECT_TRUE(test::saveShot(*s, "history-restoring.png"));

    held->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s->busy().has_value(); }, test::patienceMs));
    ASSERT_TRUE(s->outcome().has_value());
    EXPECT_EQ(*s->outcome(),
              "1 item restored. Failed: 2. com.acme.alpha.plist: An item already exists at that path (and 1 more)");
    EXPECT_TRUE(s->findChild<QLabel*>("outcome")->isVisible());
    EXPECT_EQ(s->findChild<QLabel*>("outcome")->text(), *s->outcome());
    // The history is read again (the engine wrote what came back) and the library scanned.
    EXPECT_TRUE(fs::exists(restoring.items[1].originalPath));
    ASSERT_EQ(lib.store().history().front().id, restoring.id);
    EXPECT_TRUE(lib.store().history().front().items[1].restored);
    s->rows()[0]->findChild<QToolButton*>("disclosure")->click();
    EXPECT_EQ(itemStates(*s->rows()[0]),
              (std::vector<std::string>{"Restored", "Restored", "In the Trash", "Trash emptied"}));
    ASSERT_NE(restoreButton(s->rows()[0]), nullptr); // what failed can be tried again
    EXPECT_TRUE(restoreButton(s->rows()[0])->isEnabled());
    ASSERT_NE(restoreButton(s->rows()[2]), nullptr);
    EXPECT_TRUE(restoreButton(s->rows()[2])->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return scans > scansBefore && !lib.store().isScanning(); }, test::patienceMs));
    EXPECT_TRUE(test::saveShot(*s, "history-restored.png"));

    // The next restore clears the last outcome while it runs.
    restoreButton(s->rows()[0])->click();
    EXPECT_FALSE(s->outcome().has_value());
    EXPECT_FALSE(s->findChild<QLabel*>("outcome")->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s->busy().has_value(); }, test::patienceMs));
}

TEST_F(HistorySheetTest, ClosingDuringARestoreStillReloadsTheHistoryAndRescans) {
    held->release();
    const HistoryRecord restoring =
        record("Alpha", 1'773'000'000, {placed("Library/Audio/Plug-Ins/VST3/Alpha.vst3", true)});
    store({restoring});
    auto* s = new HistorySheet(session());
    s->setAttribute(Qt::WA_DeleteOnClose);
    s->open();
    QPointer<HistorySession> session(&s->session());
    restoreButton(s->rows()[0])->click();
    // Gone before the event loop runs again, so before the restore can have come back.
    s->close();
    delete s;
    ASSERT_TRUE(session.isNull());
    ASSERT_FALSE(lib.store().history().front().isFullyRestored());

    ASSERT_TRUE(QTest::qWaitFor([&] { return lib.store().history().front().isFullyRestored(); }, test::patienceMs));
    EXPECT_TRUE(fs::exists(restoring.items[0].originalPath));
    ASSERT_TRUE(QTest::qWaitFor([&] { return scans == 1 && !lib.store().isScanning(); }, test::patienceMs));
}

} // namespace
} // namespace morvanel
