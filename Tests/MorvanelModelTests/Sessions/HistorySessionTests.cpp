#include "Morvanel/Model/Sessions/HistorySession.h"

#include "TestSupport/LibraryFixtures.h"

#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Platform/SystemTrash.h"
#include "MorvanelCore/Removal/HistoryStore.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace morvanel {
namespace {

namespace fs = std::filesystem;

/// A runner that counts its scripts and fails each the way it was told.
struct FailingRunner final : PrivilegedRunner {
    PrivilegedError error;
    std::atomic<int> calls = 0;
    explicit FailingRunner(PrivilegedError e) : error(std::move(e)) {}
    std::string run(const std::string&, const std::string&) override {
        ++calls;
        throw error;
    }
};

/// A store over a test root whose scans are counted, and a session whose engines use the test's Trash and runner.
class HistorySessionTest : public ::testing::Test {
protected:
    HistorySessionTest() { fs::create_directories(trash); }

    HistorySession::EngineFactory engines() {
        return [this](const PathContext& context) {
            ++made;
            madeFor = context.home;
            return std::make_unique<UninstallEngine>(context, std::make_shared<SystemTrash>(trash.parent_path()),
                                                     runner, nullptr);
        };
    }
    /// An item of this user under the test's root, as a removal left it: in the Trash (`inTrash`), with nothing at
    /// its place.
    TrashedItem removed(const std::string& relative, bool inTrash = true) {
        TrashedItem item;
        item.originalPath = (fs::path(library.context().systemRoot) / relative).string();
        item.trashPath = (trash / fs::path(relative).filename()).string();
        item.sizeBytes = 10;
        item.ownerUID = ::getuid();
        item.ownerGID = ::getgid();
        if (inTrash) test::writeFile(item.trashPath, "removed " + relative);
        return item;
    }
    HistoryRecord stored(std::vector<TrashedItem> items) {
        HistoryRecord record{UUID::random(), Dates::fromSeconds(1'773'000'000), "Alpha", std::move(items)};
        HistoryStore(library.context()).upsert(record);
        return record;
    }
    /// Waits for a completion handed out by `done()`.
    bool waitDone() {
        const bool ok = QTest::qWaitFor([this] { return finished; }, test::patienceMs);
        finished = false;
        return ok;
    }
    std::function<void()> done() {
        return [this] { finished = true; };
    }

    std::atomic<int> scans = 0;
    test::TestLibrary library{[this](const PathContext&, const PluginScanner::Progress&) {
        ++scans;
        return ScanResult{};
    }};
    fs::path trash = fs::path(library.context().home) / ".local/share/Trash/files";
    std::shared_ptr<PrivilegedRunner> runner = std::make_shared<FailingRunner>(PrivilegedError::failed("unexpected"));
    int made = 0;
    std::string madeFor;
    bool finished = false;
};

TEST_F(HistorySessionTest, ARestoreThroughItsEnginePutsTheItemsBackThenReloadsAndRescans) {
    TrashedItem already = removed("Library/Audio/Plug-Ins/Components/Alpha.component", false);
    already.restored = true;
    const HistoryRecord record = stored(
        {already, removed("Library/Audio/Plug-Ins/VST3/Alpha.vst3"), removed("Library/Preferences/alpha.plist")});
    const HistoryRecord other = stored({removed("Library/Audio/Plug-Ins/CLAP/Beta.clap")});
    HistorySession session(library.store(), engines());
    session.reload();
    ASSERT_EQ(library.store().history().size(), 2u);

    QSignalSpy busySpy(&session, &HistorySession::busyChanged);
    session.restore(record, done());
    EXPECT_EQ(session.busy(), record.id);
    EXPECT_EQ(session.outcome(), std::nullopt);
    EXPECT_EQ(busySpy.count(), 1);
    session.restore(other, done()); // one restore at a time: nothing starts
    EXPECT_EQ(made, 1);
    EXPECT_EQ(madeFor, library.context().home); // over the store's places

    ASSERT_TRUE(waitDone());
    EXPECT_EQ(session.busy(), std::nullopt);
    EXPECT_EQ(busySpy.count(), 2);
    EXPECT_EQ(session.outcome(), "2 items restored.");
    for (size_t i = 1; i < record.items.size(); ++i) {
        EXPECT_TRUE(fs::exists(record.items[i].originalPath)) << record.items[i].originalPath;
        EXPECT_FALSE(fs::exists(record.items[i].trashPath)) << record.items[i].trashPath;
    }
    // The store holds the history as the engine wrote it, and the library is scanned again.
    EXPECT_EQ(library.store().history(), HistoryStore(library.context()).load());
    const auto found = std::find_if(library.store().history().begin(), library.store().history().end(),
                                    [&](const HistoryRecord& r) { return r.id == record.id; });
    ASSERT_NE(found, library.store().history().end());
    EXPECT_TRUE(found->isFullyRestored());
    ASSERT_TRUE(QTest::qWaitFor([&] { return scans == 1 && !library.store().isScanning(); }, test::patienceMs));
}

TEST_F(HistorySessionTest, ACancelledOrFailedPasswordStepSaysSoAndStillReloadsAndRescans) {
    struct Case {
        const char* name;
        PrivilegedError error;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"password cancelled", PrivilegedError::cancelled(), "Password cancelled: you can restore again."},
        {"script failed", PrivilegedError::failed("mv: permission denied"), "Restore failed: mv: permission denied"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // An Intel-part removal's original, whose reduced copy only the administrator may replace: the copy
        // belongs to another user, or (when the test itself is that user) its folder may not be written.
        TrashedItem original = removed("Library/Audio/Plug-Ins/VST3/Alpha " + std::to_string(i) + ".vst3");
        test::writeFile(original.originalPath, "reduced copy");
        original.reducedSize = FileProbe::allocatedSize(original.originalPath);
        const fs::path folder = fs::path(original.originalPath).parent_path();
        if (::geteuid() == 0)
            ASSERT_EQ(::lchown(original.originalPath.c_str(), 65534, 65534), 0);
        else
            fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
        const HistoryRecord record = stored({original});
        auto failing = std::make_shared<FailingRunner>(c.error);
        runner = failing;
        const int scansBefore = scans;

        HistorySession session(library.store(), engines());
        session.restore(record, done());
        ASSERT_TRUE(waitDone());
        fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
        EXPECT_EQ(failing->calls, 1);
        EXPECT_EQ(session.busy(), std::nullopt);
        EXPECT_EQ(session.outcome(), QString::fromStdString(c.outcome));
        // What the engine recorded before the script shows: the original waits where it was moved to.
        EXPECT_EQ(library.store().history(), HistoryStore(library.context()).load());
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return scans > scansBefore && !library.store().isScanning(); }, test::patienceMs));
    }
}

TEST_F(HistorySessionTest, ASessionGoneBeforeItsRestoreEndsIsNotTouchedButTheStoreStillFollows) {
    const HistoryRecord record = stored({removed("Library/Audio/Plug-Ins/VST3/Alpha.vst3")});
    auto* session = new HistorySession(library.store(), engines());
    session->reload();
    session->restore(record, done());
    delete session; // the sheet closed before the event loop ran again, so before the restore came back
    ASSERT_FALSE(library.store().history().front().isFullyRestored());

    ASSERT_TRUE(QTest::qWaitFor([&] { return library.store().history().front().isFullyRestored(); }, test::patienceMs));
    EXPECT_TRUE(fs::exists(record.items[0].originalPath));
    ASSERT_TRUE(QTest::qWaitFor([&] { return scans == 1 && !library.store().isScanning(); }, test::patienceMs));
    EXPECT_FALSE(finished);
}

} // namespace
} // namespace morvanel
