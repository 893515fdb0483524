#include "Morvanel/Views/Sheets/History/HistorySheet.h"

#include "Morvanel/Model/Library/LibraryStore.h"
#include "MorvanelCore/Platform/PrivilegedRunner.h"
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

/// A restore the test holds until it lets it end, with the report or the error the test gives it. It marks the
/// record restored in the history file first, as the engine does.
struct HeldRestore {
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    std::atomic<int> calls = 0;
    std::function<RestoreReport()> outcome = [] { return RestoreReport{1, {}}; };
    HistoryStore history;
    explicit HeldRestore(const PathContext& context) : history(context) {}

    HistorySheet::Restorer restorer() {
        return [this](const HistoryRecord& record) {
            ++calls;
            std::unique_lock lock(mutex);
            released.wait(lock, [this] { return go; });
            go = false;
            HistoryRecord back = record;
            for (TrashedItem& i : back.items) i.restored = true;
            history.upsert(back);
            return outcome();
        };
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
    HeldRestore held{lib.context()};
    fs::path trash = lib.home().path() / "home/.local/share/Trash/files";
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

    void store(std::vector<HistoryRecord> records) { HistoryStore(lib.context()).save(records); }
    std::unique_ptr<HistorySheet> sheet() {
        auto s = std::make_unique<HistorySheet>(lib.store(), held.restorer());
        s->open();
        return s;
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
    struct Case {
        const char* name;
        std::function<RestoreReport()> outcome;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"some failed",
         [] {
             return RestoreReport{1,
                                  {{"/Library/Audio/Plug-Ins/VST3/Alpha.vst3/", "Something is already there."},
                                   {"/Users/me/Library/Preferences/com.acme.alpha.plist", "Not in the Trash."}}};
         },
         "1 item restored. Failed: 2. Alpha.vst3: Something is already there. (and 1 more)"},
        {"password cancelled", []() -> RestoreReport { throw PrivilegedError::cancelled(); },
         "Password cancelled: you can restore again."},
        {"script failed", []() -> RestoreReport { throw PrivilegedError::failed("mv: permission denied"); },
         "Restore failed: mv: permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store({alpha, beta, gamma});
        held.outcome = c.outcome;
        auto s = sheet();
        const int scansBefore = scans;
        restoreButton(s->rows()[0])->click();
        ASSERT_TRUE(s->busy().has_value());
        EXPECT_EQ(*s->busy(), alpha.id);
        EXPECT_NE(s->rows()[0]->findChild<QWidget*>("spinner"), nullptr);
        EXPECT_EQ(restoreButton(s->rows()[0]), nullptr);
        EXPECT_FALSE(restoreButton(s->rows()[2])->isEnabled()); // one restore at a time
        s->restore(gamma);                                      // asked anyway: nothing starts
        if (std::string(c.name) == "some failed") {
            EXPECT_TRUE(test::saveShot(*s, "history-restoring.png"));
        }

        held.release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !s->busy().has_value(); }, test::patienceMs));
        EXPECT_EQ(held.calls, 1);
        held.calls = 0;
        ASSERT_TRUE(s->outcome().has_value());
        EXPECT_EQ(*s->outcome(), QString::fromStdString(c.text));
        EXPECT_TRUE(s->findChild<QLabel*>("outcome")->isVisible());
        // Whatever the end, the history is read again and the library scanned.
        EXPECT_TRUE(lib.store().history().front().isFullyRestored());
        EXPECT_EQ(s->rows()[0]->findChild<QLabel*>("restored")->text(), "Restored");
        ASSERT_NE(restoreButton(s->rows()[2]), nullptr);
        EXPECT_TRUE(restoreButton(s->rows()[2])->isEnabled());
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return scans > scansBefore && !lib.store().isScanning(); }, test::patienceMs));
        if (std::string(c.name) == "some failed") {
            EXPECT_TRUE(test::saveShot(*s, "history-restored.png"));
        }
    }
}

TEST_F(HistorySheetTest, ClosingDuringARestoreStillReloadsTheHistoryAndRescans) {
    store({alpha});
    auto* s = new HistorySheet(lib.store(), held.restorer());
    s->setAttribute(Qt::WA_DeleteOnClose);
    s->open();
    QPointer<HistorySheet> alive(s);
    restoreButton(s->rows()[0])->click();
    s->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, test::patienceMs));
    ASSERT_FALSE(lib.store().history().front().isFullyRestored());

    held.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lib.store().history().front().isFullyRestored(); }, test::patienceMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return scans == 1 && !lib.store().isScanning(); }, test::patienceMs));
}

} // namespace
} // namespace morvanel
