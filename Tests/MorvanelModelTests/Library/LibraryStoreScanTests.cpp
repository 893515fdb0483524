/*
 * Tests the store's scan with scanners that the test supplies: one that is held until released,
 * others that return a given list at once. The scanner runs on a worker thread and its result
 * comes back through the event queue, so the waits here keep the event loop going. A finished scan
 * replaces the products, trims the selection, reads history, results and answers from their files,
 * and fills in kinds from the answers. The tests follow each of these steps, including a file that
 * can't be read and a store destroyed while its scan runs.
 */
#include "TestSupport/FileCallTrap.h"
#include "TestSupport/LibraryFixtures.h"

#include "MorvanelCore/Testing/ProbeStore.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace morvanel {
namespace {

using test::file;
using test::product;

/// A scanner that waits for the test to let it finish, after sending the progress reports it was given.
struct HeldScanner {
    // Guards go, which the test sets on one thread and the scanner reads on another.
    std::mutex mutex;
    std::condition_variable released;
    // Stays true after a release, so a later scan with the same scanner wouldn't be held.
    bool go = false;
    // Atomic because the worker counts while the test thread reads, outside the mutex.
    std::atomic<int> calls = 0;
    // These two lists are read by the worker without the lock: fill them before the scan starts
    // and leave them alone until it has ended.
    std::vector<std::pair<size_t, size_t>> reports;
    std::vector<PluginProduct> products;

    // The returned function keeps a plain pointer to this object, so the object must outlive every
    // scan that uses it.
    LibraryDependencies::Scanner scanner() {
        return [this](const PathContext&, const PluginScanner::Progress& progress) {
            ++calls;
            // Sent before the wait, so that a test can look at the progress while the scan still
            // runs.
            for (const auto& [done, total] : reports) progress(done, total);
            std::unique_lock lock(mutex);
            // The condition covers a release that came before the wait, as well as a wake-up
            // without any release.
            released.wait(lock, [this] { return go; });
            ScanResult result;
            result.products = products;
            return result;
        };
    }
    void release() {
        std::lock_guard lock(mutex);
        // Set under the lock; otherwise the scanner could find it false, miss the notification and
        // then sleep for good.
        go = true;
        released.notify_all();
    }
};

// An empty set still counts as an answer about kinds. A silent file has no set at all, which a
// caller gets by resetting kinds. The file date is left unset.
ProbeResult answer(std::set<PluginKind> kinds) {
    ProbeResult r;
    r.outcome = ProbeResult::Outcome::noEditor;
    r.kinds = std::move(kinds);
    return r;
}

TEST(LibraryStoreScanTest, ASecondScanWhileOneRunsStartsNothingAndCompletesAtOnce) {
    HeldScanner held;
    held.products = {product("Synth", "Acme", {file("/L/Synth.vst3")})};
    test::TestLibrary library(held.scanner());
    LibraryStore& store = library.store();
    QSignalSpy scanning(&store, &LibraryStore::isScanningChanged);

    bool firstDone = false;
    // The scanner is held, so this completion can't run before the release further down.
    store.scan([&] { firstDone = true; });
    EXPECT_TRUE(store.isScanning());
    bool secondDone = false;
    store.scan([&] { secondDone = true; });
    EXPECT_TRUE(secondDone);               // at once, without waiting for the running scan
    EXPECT_TRUE(store.products().empty()); // and without fresh data
    EXPECT_TRUE(store.isScanning());

    held.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstDone; }, test::patienceMs));
    EXPECT_FALSE(store.isScanning());
    // The second call never reached the scanner, and its completion didn't wait for the first.
    EXPECT_EQ(held.calls, 1);
    EXPECT_EQ(store.products().size(), 1u);
    EXPECT_EQ(scanning.count(), 2); // on and off once
}

TEST(LibraryStoreScanTest, ProgressOnlyMovesForward) {
    HeldScanner held;
    // From 3 the progress goes to 7; 5 and 6 lie below that and must not take it back.
    held.reports = {{3, 40}, {7, 40}, {5, 40}, {6, 40}};
    test::TestLibrary library(held.scanner());
    LibraryStore& store = library.store();
    QSignalSpy progress(&store, &LibraryStore::progressChanged);
    store.scan();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.progress().done == 7; }, test::patienceMs));
    // Gives the two late reports time to arrive, so that they would show below if the store took
    // them.
    QTest::qWait(50);
    EXPECT_EQ(store.progress(), (LibraryStore::Progress{7, 40}));
    EXPECT_EQ(progress.count(), 2); // 3 and 7; the late 5 and 6 are dropped
    held.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isScanning(); }, test::patienceMs));
    // The end of a scan neither resets the progress nor raises it to the total.
    EXPECT_EQ(store.progress(), (LibraryStore::Progress{7, 40}));
}

TEST(LibraryStoreScanTest, AnEmptyScanLeavesEverythingEmpty) {
    test::TestLibrary library;
    LibraryStore& store = library.store();
    // No product has this identifier, so the scan has something to remove from the selection.
    store.setSelection({"gone"});
    ASSERT_TRUE(library.scanAndWait());
    EXPECT_TRUE(store.products().empty());
    EXPECT_EQ(store.progress(), (LibraryStore::Progress{0, 0}));
    EXPECT_TRUE(store.selection().empty());
}

TEST(LibraryStoreScanTest, SelectionKeepsTheProductsThatRemainAndFiltersSurvive) {
    const PluginProduct a = product("Alpha", "Acme", {file("/L/Alpha.vst3")});
    const PluginProduct b = product("Beta", "Acme", {file("/L/Beta.vst3")});
    // Same name and vendor as Beta, at another path.
    const PluginProduct movedB = product("Beta", "Acme", {file("/L/Moved/Beta.vst3")});
    std::vector<PluginProduct> next = {a, b};
    // Takes next by reference, so the list assigned between two scans is what the second one
    // finds. The worker reads it, so it may change only while no scan runs.
    test::TestLibrary library([&next](const PathContext&, const PluginScanner::Progress&) {
        ScanResult r;
        r.products = next;
        return r;
    });
    LibraryStore& store = library.store();
    ASSERT_TRUE(library.scanAndWait());
    store.setSelection({a.id, b.id});
    store.setFormats({PluginFormat::vst3});
    store.setSearch("alpha");
    next = {a, movedB};
    // Created after setSelection, so it counts only the change that the scan makes.
    QSignalSpy selection(&store, &LibraryStore::selectionChanged);
    ASSERT_TRUE(library.scanAndWait());
    EXPECT_EQ(store.selection(), (std::set<std::string>{a.id})); // Beta's identifier changed with its first file
    EXPECT_EQ(selection.count(), 1);
    EXPECT_EQ(test::names(store.rows()), (std::vector<std::string>{"Alpha"}));
    EXPECT_EQ(store.formats(), (std::set<PluginFormat>{PluginFormat::vst3}));
}

TEST(LibraryStoreScanTest, ResultsAndAnswersComeFromTheirFilesAndMissingOrDamagedFilesReadEmpty) {
    PluginInstance unknown = file("/L/Synth.vst3");
    test::TestLibrary library(test::TestLibrary::giving({product("Synth", "Acme", {unknown})}));
    LibraryStore& store = library.store();

    ASSERT_TRUE(library.scanAndWait()); // no files at all
    EXPECT_TRUE(store.history().empty());
    EXPECT_TRUE(store.probeResults().empty());
    EXPECT_TRUE(store.answers().empty());

    // Written to the files directly, past the store's own memory: only the next scan can bring
    // them in.
    ProbeResult opened;
    opened.outcome = ProbeResult::Outcome::opened;
    ASSERT_TRUE(store.probeStore().save({{"/L/Synth.vst3", opened}}));
    ASSERT_TRUE(store.answerStore().save({{"/L/Synth.vst3", answer({PluginKind::instrument})}}));
    HistoryRecord removal;
    removal.title = "Synth";
    store.historyStore().save({removal});
    ASSERT_TRUE(library.scanAndWait());
    ASSERT_EQ(store.history().size(), 1u);
    EXPECT_EQ(store.history()[0].title, "Synth");
    EXPECT_EQ(store.probeResults().size(), 1u);
    EXPECT_EQ(store.answers().size(), 1u);

    // One file is broken from the start, one is whole JSON without any answers, one is cut off.
    // The store held an entry of each sort before, so empty lists show that the scan replaced
    // them.
    test::writeFile(store.probeStore().file, "{ not json");
    test::writeFile(store.answerStore().file, "[]");
    test::writeFile(store.historyStore().file, "[{");
    ASSERT_TRUE(library.scanAndWait());
    EXPECT_TRUE(store.history().empty());
    EXPECT_TRUE(store.probeResults().empty());
    EXPECT_TRUE(store.answers().empty());
}

// A results or history file that is there but cannot be read at a scan's moment is not taken for empty: the store
// keeps what it showed and says why the history cannot be read, and results written after keep all the file held.
TEST(LibraryStoreScanTest, FilesThatCannotBeReadAtAScanLeaveWhatTheStoreShowed) {
    using Call = test::FileCallTrap::Call;
    test::TestLibrary library(test::TestLibrary::giving({product("Synth", "Acme", {file("/L/Synth.vst3")})}));
    LibraryStore& store = library.store();
    ProbeResult opened;
    opened.outcome = ProbeResult::Outcome::opened;
    ProbeStore::Results results;
    // Twenty entries, so that a later write which had lost the file's earlier content would show.
    for (int i = 0; i < 20; ++i) results["/L/P" + std::to_string(i) + ".vst3"] = opened;
    ASSERT_TRUE(store.probeStore().save(results));
    HistoryRecord removal;
    removal.title = "Synth";
    store.historyStore().save({removal});

    // At the first scan the history cannot be read: none is known, and the store says why.
    test::FileCallTrap::failOnce(Call::read, "history.json", EIO);
    ASSERT_TRUE(library.scanAndWait());
    // Shows that the armed failure was really met; without it the checks below could pass after an
    // ordinary reading.
    EXPECT_TRUE(test::FileCallTrap::failed(Call::read));
    EXPECT_TRUE(store.history().empty());
    ASSERT_TRUE(store.historyUnreadable());
    EXPECT_NE(store.historyUnreadable()->find(std::strerror(EIO)), std::string::npos) << *store.historyUnreadable();
    // The results are read although the history failed: one unreadable file doesn't hold up the
    // other.
    EXPECT_EQ(store.probeResults(), results);

    // At the next the history is read, and the results file cannot be opened: the results stay as they were.
    test::FileCallTrap::failOnce(Call::open, "probes.json", EMFILE);
    ASSERT_TRUE(library.scanAndWait());
    EXPECT_TRUE(test::FileCallTrap::failed(Call::open));
    EXPECT_EQ(store.history(), std::vector<HistoryRecord>{removal});
    EXPECT_FALSE(store.historyUnreadable());
    EXPECT_EQ(store.probeResults(), results);
    ProbeStore::Results more = results;
    // The twenty-first entry, added after a scan that couldn't open the file. The file must then
    // hold all 21.
    more["/L/New.vst3"] = opened;
    store.setProbeResults(more);
    store.probeWriter().changed();
    // Writes now instead of after the writer's delay, so the load below needs no wait.
    store.probeWriter().flush();
    EXPECT_EQ(store.probeStore().load(), more);

    // A history read before stays when it cannot be read again.
    test::FileCallTrap::failOnce(Call::open, "history.json", EMFILE);
    ASSERT_TRUE(library.scanAndWait());
    EXPECT_EQ(store.history(), std::vector<HistoryRecord>{removal});
    // The record stays and the reason is given beside it; at the first scan there was no earlier
    // history to keep.
    EXPECT_TRUE(store.historyUnreadable());
}

TEST(LibraryStoreScanTest, AKindAnswerSavedDuringTheScanReachesTheProducts) {
    // The scanner read kinds.json before these answers were saved: its files come back without kinds.
    PluginInstance synth = file("/L/Synth.vst3");
    PluginInstance chorus = file("/L/Chorus.clap", PluginFormat::clap);
    PluginInstance stale = file("/L/Stale.vst3");
    stale.modified = Date(std::chrono::seconds(1'700'000'000));
    PluginInstance declared = file("/L/Declared.vst3");
    // A kind that the scan itself found. The stored answer below says instrument, to see which of
    // the two wins.
    declared.kinds = {PluginKind::effect};
    test::TestLibrary library(test::TestLibrary::giving({
        product("Synth", "Acme", {synth}),
        product("Chorus", "Acme", {chorus}),
        product("Stale", "Acme", {stale}),
        product("Declared", "Acme", {declared}),
    }));
    LibraryStore& store = library.store();
    ProbeResult silent = answer({});
    // Turns the empty set into no set, as for a host that answered without kinds.
    silent.kinds.reset();
    ProbeResult old = answer({PluginKind::instrument});
    old.fileDate = Date(std::chrono::seconds(1'600'000'000)); // the file changed since
    // The given scanner never looks at this file, so saving before the scan has the same effect as
    // saving in the middle of one.
    ASSERT_TRUE(store.answerStore().save({
        {"/L/Synth.vst3", answer({PluginKind::instrument})},
        {"/L/Chorus.clap", silent},
        {"/L/Stale.vst3", old},
        {"/L/Declared.vst3", answer({PluginKind::instrument})},
    }));
    ASSERT_TRUE(library.scanAndWait());
    std::map<std::string, std::set<PluginKind>> kinds;
    for (const PluginProduct& p : store.products()) kinds[p.name] = p.instances.front().kinds;
    // Only Synth takes its answer. Chorus was answered without kinds, the answer for Stale belongs
    // to an older file date, and Declared keeps the kind it came with.
    EXPECT_EQ(kinds["Synth"], (std::set<PluginKind>{PluginKind::instrument}));
    EXPECT_EQ(kinds["Chorus"], (std::set<PluginKind>{}));
    EXPECT_EQ(kinds["Stale"], (std::set<PluginKind>{}));
    EXPECT_EQ(kinds["Declared"], (std::set<PluginKind>{PluginKind::effect}));
    EXPECT_EQ(store.count(PluginKind::instrument), 1);
}

TEST(LibraryStoreScanTest, TheStoreMayGoWhileItsScanRuns) {
    HeldScanner held;
    auto library = std::make_unique<test::TestLibrary>(held.scanner());
    bool completed = false;
    library->store().scan([&] { completed = true; });
    // The release must come from another thread: the reset below blocks this one until the worker
    // ends, and the worker waits for the release.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        held.release();
    });
    library.reset(); // waits for the worker; its queued result goes nowhere
    releaser.join();
    // Runs the event loop once more, so that a completion still queued would be called before the
    // check.
    QTest::qWait(50);
    EXPECT_FALSE(completed);
}

} // namespace
} // namespace morvanel
