/*
 * Drives uninstall sessions from the choice of files to the finished or failed removal, over a
 * test library whose folders and Trash lie under its own root. The fixture supplies a product with
 * two plug-in files and dependencies whose search, host list and engine the tests control.
 * Searches, removals and scans complete through the event loop, so tests hand out a completion and
 * wait for it before they look at the result. The last two tests leave the session aside: one
 * checks how the library store queues a scan after a change, the other that the live dependencies
 * notice a newly started DAW.
 */
#include "Morvanel/Model/Sessions/CleanupSession.h"
#include "Morvanel/Model/Sessions/UninstallSession.h"

#include "TestSupport/LibraryFixtures.h"

#include "MorvanelCore/Platform/ChildProcess.h"
#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Platform/SystemTrash.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace morvanel {
namespace {

namespace fs = std::filesystem;
using test::file;
using test::product;

/// A related-files search that waits until the test lets it answer.
struct HeldFinder {
    // Guards go. The search waits on another thread than the one that calls release().
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    // Atomic because the searching thread counts while the test reads.
    std::atomic<int> calls = 0;
    // Copied out by the search once it is released, so tests fill it in before they call
    // release().
    RelatedResult result;

    // The returned function keeps a pointer to this object, which therefore has to outlive every
    // search started through it.
    UninstallDependencies::Finder finder() {
        return [this](const PathContext&, const ReceiptIndex&, const std::vector<PluginProduct>&,
                      const std::vector<PluginProduct>&) {
            // Counted before the wait, so a search that is still held already shows up in calls.
            ++calls;
            std::unique_lock lock(mutex);
            released.wait(lock, [this] { return go; });
            return result;
        };
    }
    // Opens the gate for good: go is never set back, so a search that starts later answers without
    // waiting. Calling it again changes nothing.
    void release() {
        std::lock_guard lock(mutex);
        go = true;
        released.notify_all();
    }
    // A test that leaves early through a failed ASSERT still lets a waiting search go, instead of
    // leaving its thread blocked.
    ~HeldFinder() { release(); }
};

// Leaves the sharing, user-data and administrator fields at their defaults; a test that needs them
// sets them on the item afterwards.
RelatedItem item(const std::string& path, RelatedKind kind, Confidence confidence, int64_t size = 10) {
    RelatedItem i;
    i.path = path;
    i.kind = kind;
    i.confidence = confidence;
    i.sizeBytes = size;
    return i;
}

/// A runner that fails every script the way it was told.
struct FailingRunner : PrivilegedRunner {
    PrivilegedError error;
    explicit FailingRunner(PrivilegedError error) : error(std::move(error)) {}
    std::string run(const std::string&, const std::string&) override { throw error; }
};

// The library is declared before alpha because alpha's paths are built with root(), which reads
// the library's context. Swapping the two members would read the library before it is constructed.
class UninstallSessionTest : public ::testing::Test {
protected:
    UninstallSessionTest()
        : library(test::TestLibrary::giving({})),
          alpha(product("Alpha", "Acme",
                        {file(root("Library/Audio/Plug-Ins/VST3/Alpha.vst3")),
                         file(root("Library/Audio/Plug-Ins/Components/Alpha.component"), PluginFormat::audioUnit)})) {
        // Makes the two files differ in size, so a total tells which were counted: 1000 for the
        // VST3 alone, 1500 for both.
        alpha.instances[1].sizeBytes = 500;
        // Creates the bundles as real folders, so that a removal has something to move.
        for (const PluginInstance& instance : alpha.instances) fs::create_directories(instance.path + "/Contents");
    }

    std::string root(const std::string& path) const { return library.context().systemRoot + "/" + path; }

    // Starts from the live dependencies and replaces what a test must control. Without a
    // HeldFinder the live search stays in place, so tests that pass none do not call prepare().
    UninstallDependencies dependencies(HeldFinder* finder = nullptr) {
        UninstallDependencies d = UninstallDependencies::live(library.context());
        if (finder) d.finder = finder->finder();
        // Reads hosts when asked, not when the dependencies are made, so a test can still change
        // the list in between.
        d.running = [this] { return hosts; };
        // The runner is also looked up only when the engine is made. With none set, any
        // administrator script fails with "unexpected", which exposes a removal that should not
        // have needed one.
        d.engine = [this](const PathContext& context) {
            return std::make_unique<UninstallEngine>(
                context, std::make_shared<SystemTrash>(library.context().home + "/.local/share/Trash"),
                runner ? runner : std::make_shared<FailingRunner>(PrivilegedError::failed("unexpected")), nullptr);
        };
        return d;
    }

    /// Waits for a completion handed out by `done()`.
    bool waitDone() {
        const bool ok = QTest::qWaitFor([this] { return finished; }, test::patienceMs);
        // Cleared for the next round, or a later wait would succeed on the completion of an
        // earlier step.
        finished = false;
        return ok;
    }
    std::function<void()> done() {
        return [this] { finished = true; };
    }

    test::TestLibrary library;
    PluginProduct alpha;
    std::vector<std::string> hosts;
    std::shared_ptr<PrivilegedRunner> runner;
    bool finished = false;
};

// Follows one session through both modes while its search is held back, then again after it has
// answered.
TEST_F(UninstallSessionTest, OneFileSessionSearchesOnceInCompleteAndKeepsChoicesAcrossModes) {
    HeldFinder held;
    held.result.items = {
        item(root("Library/Application Support/Acme/Alpha"), RelatedKind::support, Confidence::certain, 100),
        item(root("Library/Caches/alpha"), RelatedKind::cache, Confidence::likely, 20),
        item(root("Library/Logs/Acme"), RelatedKind::logs, Confidence::possible),
        item(root("Library/Application Support/Acme/Shared"), RelatedKind::support, Confidence::certain),
        item(root("Music/Acme Projects"), RelatedKind::userContent, Confidence::certain),
    };
    // This item and the next are certain, like the first one, so only the sharing and the
    // user-data mark can keep them from being chosen.
    held.result.items[3].sharedWith = {"Beta"};
    held.result.items[4].mayHoldUserData = true;
    hosts = {"Bitwig Studio"};
    const std::string vst3 = alpha.instances[0].path;
    const std::string component = alpha.instances[1].path;

    // Passing one file's path opens the session in formatsOnly with just that file chosen;
    // std::nullopt, as in the next test, opens it in complete with all of them.
    UninstallSession session({alpha}, library.store(), vst3, dependencies(&held));
    EXPECT_EQ(session.mode(), UninstallSession::Mode::formatsOnly);
    EXPECT_EQ(session.chosenInstances(), std::set<std::string>{vst3});
    EXPECT_EQ(session.chosenPaths(), std::vector<std::string>{vst3});
    EXPECT_EQ(session.totalSize(), 1000);
    EXPECT_FALSE(session.needsPassword());
    session.prepare(done());
    EXPECT_TRUE(finished); // nothing to search in this mode
    finished = false;
    EXPECT_EQ(held.calls, 0);
    EXPECT_EQ(session.runningHosts(), std::vector<std::string>{"Bitwig Studio"});

    // Complete: every file counts whatever the one-file choice, and the search starts.
    QSignalSpy relatedSpy(&session, &UninstallSession::relatedChanged);
    session.setMode(UninstallSession::Mode::complete);
    // This completion stays pending until the held search answers. The later calls to prepare()
    // pass none, so the wait below can only be ended by this one.
    session.prepare(done());
    EXPECT_EQ(session.chosenPaths(), (std::vector<std::string>{vst3, component}));
    EXPECT_EQ(session.totalSize(), 1500);
    EXPECT_FALSE(session.related().has_value());
    // Back and forth before the search lands: still one search, and the waiting preparation is served by it.
    session.setMode(UninstallSession::Mode::formatsOnly);
    session.prepare();
    session.setMode(UninstallSession::Mode::complete);
    session.prepare();
    held.release();
    ASSERT_TRUE(waitDone());
    EXPECT_EQ(held.calls, 1);
    EXPECT_EQ(relatedSpy.count(), 1);
    // Certain or likely, unshared, no user data: chosen. Possible, shared or the user's own: not.
    EXPECT_EQ(session.chosenRelated(), (std::set<std::string>{held.result.items[0].path, held.result.items[1].path}));
    EXPECT_EQ(session.chosenPaths(),
              (std::vector<std::string>{vst3, component, held.result.items[0].path, held.result.items[1].path}));
    // 1000 and 500 for the plug-in files plus 100 and 20 for the two chosen related items. The
    // three items left out would have added 10 each.
    EXPECT_EQ(session.totalSize(), 1620);

    // The user's choices survive switching modes; no second search.
    session.setRelatedChosen(held.result.items[1].path, false);
    session.setRelatedChosen(held.result.items[2].path, true);
    session.setMode(UninstallSession::Mode::formatsOnly);
    session.prepare();
    EXPECT_EQ(session.chosenPaths(), std::vector<std::string>{vst3});
    session.setMode(UninstallSession::Mode::complete);
    session.prepare(done());
    // With the result already there, prepare() calls back before it returns, as it does when there
    // is nothing to search.
    EXPECT_TRUE(finished);
    // Gives a second search, were one started by mistake, time to reach the counter before it is
    // checked.
    QTest::qWait(50);
    EXPECT_EQ(held.calls, 1);
    EXPECT_EQ(session.chosenRelated(), (std::set<std::string>{held.result.items[0].path, held.result.items[2].path}));
    EXPECT_EQ(session.title(), "Alpha");
}

TEST_F(UninstallSessionTest, EmptyChoiceAndServicesByMode) {
    HeldFinder held;
    held.result.items = {
        item(root("Library/LaunchDaemons/com.acme.alpha.plist"), RelatedKind::service, Confidence::certain),
        item(root("Library/PrivilegedHelperTools/com.acme.helper"), RelatedKind::helper, Confidence::certain)};
    // The plug-in files themselves need no password here, so needsPassword() depends on the
    // related items alone.
    held.result.items[1].needsAdmin = true;
    // Opened beforehand, so the search does not block; its answer still has to come in through the
    // event loop.
    held.release();
    UninstallSession session({alpha}, library.store(), std::nullopt, dependencies(&held));
    EXPECT_EQ(session.mode(), UninstallSession::Mode::complete);
    EXPECT_FALSE(session.touchesServices()); // nothing chosen before the search
    session.prepare(done());
    ASSERT_TRUE(waitDone());
    EXPECT_TRUE(session.touchesServices());
    EXPECT_TRUE(session.needsPassword());
    session.setRelatedChosen(held.result.items[0].path, false);
    EXPECT_TRUE(session.touchesServices()); // the helper is still chosen
    session.setRelatedChosen(held.result.items[1].path, false);
    EXPECT_FALSE(session.touchesServices());
    EXPECT_FALSE(session.needsPassword());

    // Chosen again so that the next answer comes from the mode and not from an empty choice:
    // formatsOnly leaves related items out even when they are chosen.
    session.setRelatedChosen(held.result.items[0].path, true);
    session.setMode(UninstallSession::Mode::formatsOnly);
    EXPECT_FALSE(session.touchesServices());
    // An empty set is a valid choice, giving no paths, a size of zero and no password.
    session.setChosenInstances({});
    EXPECT_TRUE(session.chosenPaths().empty());
    EXPECT_EQ(session.totalSize(), 0);
    EXPECT_FALSE(session.needsPassword());
}

TEST_F(UninstallSessionTest, TheServicesNoticeFollowsTheServicesThatMoved) {
    // A chosen background service that is on disk moves with the plug-in; one that vanished before the removal
    // does not, and then no service was removed although one was chosen.
    for (const bool onDisk : {true, false}) {
        HeldFinder held;
        held.result.items = {
            item(root("Library/LaunchAgents/com.acme.alpha.plist"), RelatedKind::service, Confidence::certain)};
        if (onDisk) test::writeFile(held.result.items[0].path, "<plist/>");
        held.release();
        // The first turn moved the bundles to the Trash, so the second needs them put back at
        // their places.
        for (const PluginInstance& instance : alpha.instances) fs::create_directories(instance.path + "/Contents");
        UninstallSession session({alpha}, library.store(), std::nullopt, dependencies(&held));
        session.prepare(done());
        ASSERT_TRUE(waitDone());
        // Holds in both turns: this looks at what is chosen, not at what is on disk.
        ASSERT_TRUE(session.touchesServices());
        session.run(done());
        ASSERT_TRUE(waitDone());
        ASSERT_EQ(session.phase(), UninstallSession::Phase::finished);
        ASSERT_TRUE(session.report() && session.report()->record);
        // The vanished service is the one failure. The report still has a record because the
        // plug-in files moved.
        EXPECT_EQ(session.report()->failures.size(), onDisk ? 0u : 1u);
        EXPECT_EQ(session.removedServices(), onDisk) << (onDisk ? "moved" : "vanished");
        EXPECT_FALSE(fs::exists(held.result.items[0].path));
    }
}

TEST_F(UninstallSessionTest, AChosenFolderHoldingThePluginsCountsEachItemAndByteOnceAsTheRemovalDoes) {
    // The vendor's folders of an installer: one holds the VST3 and a file of its own, the other only the CLAP.
    const std::string vst3Folder = root("Library/Audio/Plug-Ins/VST3/Acme");
    const std::string clapFolder = root("Library/Audio/Plug-Ins/CLAP/Acme");
    PluginProduct zed = product("Zed", "Acme", {file(vst3Folder + "/Zed.vst3"), file(clapFolder + "/Zed.clap")});
    for (PluginInstance& instance : zed.instances) {
        test::writeFile(instance.path + "/Contents/Binary", std::string(20000, 'z'));
        // Measured on disk rather than made up, because the total is compared in the end with what
        // the removal reports.
        instance.sizeBytes = FileProbe::allocatedSize(instance.path);
    }
    // Makes the VST3 folder larger than the plug-in inside it, so counting the folder and counting
    // the plug-in give different totals.
    test::writeFile(vst3Folder + "/Read Me.txt", std::string(9000, 'r'));
    const std::string support = root("Library/Application Support/Acme/Zed");
    test::writeFile(support + "/settings", "{}");
    HeldFinder held;
    for (const std::string& path : {vst3Folder, clapFolder, support}) {
        held.result.items.push_back(item(path, path == support ? RelatedKind::support : RelatedKind::installed,
                                         Confidence::certain, FileProbe::allocatedSize(path)));
    }
    held.release();
    const int64_t vst3Size = zed.instances[0].sizeBytes, clapSize = zed.instances[1].sizeBytes;
    const int64_t vst3FolderSize = held.result.items[0].sizeBytes, clapFolderSize = held.result.items[1].sizeBytes,
                  supportSize = held.result.items[2].sizeBytes;
    ASSERT_GT(vst3FolderSize, vst3Size);
    // Compared as a set because the order of the planned paths does not matter here.
    const auto planned = [](const UninstallSession& session) {
        const std::vector<std::string> paths = session.plannedPaths();
        return std::set<std::string>(paths.begin(), paths.end());
    };

    UninstallSession session({zed}, library.store(), std::nullopt, dependencies(&held));
    session.prepare(done());
    ASSERT_TRUE(waitDone());
    // Two plug-in files and three related folders are chosen. The plan drops both plug-ins, since
    // their chosen folders already take them along, which leaves three paths.
    EXPECT_EQ(session.chosenPaths().size(), 5u);
    EXPECT_EQ(planned(session), (std::set<std::string>{vst3Folder, clapFolder, support}));
    EXPECT_EQ(session.totalSize(), vst3FolderSize + clapFolderSize + supportSize);

    // A folder left in place no longer takes the plug-in inside it along: the plug-in counts by itself.
    session.setRelatedChosen(vst3Folder, false);
    EXPECT_EQ(planned(session), (std::set<std::string>{zed.instances[0].path, clapFolder, support}));
    EXPECT_EQ(session.totalSize(), vst3Size + clapFolderSize + supportSize);
    // With both folders left in place, each plug-in counts by its own size, and the Read Me is no
    // longer part of the total.
    session.setRelatedChosen(clapFolder, false);
    EXPECT_EQ(session.totalSize(), vst3Size + clapSize + supportSize);

    // What the footer says is what the removal reports.
    session.setRelatedChosen(vst3Folder, true);
    // Taken before the run, to be held against the record afterwards. The plan now mixes both
    // kinds: the VST3 folder, the CLAP by itself and the support folder make three items.
    const size_t items = session.plannedPaths().size();
    const int64_t bytes = session.totalSize();
    EXPECT_EQ(items, 3u);
    session.run(done());
    ASSERT_TRUE(waitDone());
    ASSERT_EQ(session.phase(), UninstallSession::Phase::finished);
    ASSERT_TRUE(session.report() && session.report()->record);
    EXPECT_TRUE(session.report()->failures.empty());
    EXPECT_EQ(session.report()->record->items.size(), items);
    EXPECT_EQ(session.report()->record->totalSize(), bytes);
}

TEST_F(UninstallSessionTest, HistoryTitleIsTheNameOrTheCountOfProducts) {
    UninstallSession one({alpha}, library.store(), std::nullopt, dependencies());
    EXPECT_EQ(one.title(), "Alpha");
    // Gamma has no files and still counts, because the title goes by products.
    UninstallSession three({alpha, product("Beta", "Acme", {file("/B.vst3")}), product("Gamma", "Acme", {})},
                           library.store(), std::nullopt, dependencies());
    EXPECT_EQ(three.title(), "3 plugins");
}

TEST_F(UninstallSessionTest, AFailedFirstAdministratorStepReturnsToTheReviewWithItsNotice) {
    // Changing a file's owner to another user takes root, so the test cannot set up its case
    // otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the plug-in to another user";
    // A plug-in of another user: only the administrator script can move it.
    const std::string path = alpha.instances[0].path;
    ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0);
    // Puts the product in the store, so the check below can show that a failed removal leaves it
    // listed.
    library.load({alpha});
    int scans = 0;
    // Connected after the load and counting every change of the scanning state, so even a scan
    // that only started would be noticed.
    QObject::connect(&library.store(), &LibraryStore::isScanningChanged, [&] { scans += 1; });

    struct Case {
        PrivilegedError error;
        std::string notice;
    };
    const std::vector<Case> cases = {
        {PrivilegedError::cancelled(), "Password cancelled: nothing was moved."},
        {PrivilegedError::failed("mv: cannot move"), "The operation failed and no files were moved. mv: cannot move"},
    };
    for (const Case& c : cases) {
        // Set before run(), since the engine picks up the runner when it is made.
        runner = std::make_shared<FailingRunner>(c.error);
        UninstallSession session({alpha}, library.store(), path, dependencies());
        ASSERT_TRUE(session.needsPassword());
        QSignalSpy phases(&session, &UninstallSession::phaseChanged);
        session.run(done());
        EXPECT_EQ(session.phase(), UninstallSession::Phase::running);
        ASSERT_TRUE(waitDone());
        EXPECT_EQ(session.phase(), UninstallSession::Phase::reviewing);
        EXPECT_EQ(session.notice(), c.notice);
        // One change to running and one back to reviewing, with no stop at finished.
        EXPECT_EQ(phases.count(), 2);
        EXPECT_EQ(session.chosenInstances(), std::set<std::string>{path}); // every choice kept
        EXPECT_TRUE(fs::exists(path));
        EXPECT_EQ(library.store().products(), std::vector<PluginProduct>{alpha});
        EXPECT_EQ(scans, 0); // no scan follows
    }
}

// Checks that a change made during a scan is followed by a fresh scan, and that callers who ask
// meanwhile share it.
TEST(LibraryStoreScanAfterChangeTest, WaitsForAScanThatStartsAfterTheCall) {
    std::mutex mutex;
    std::condition_variable released;
    // The highest scan number that may answer: scan n waits until allowed reaches n, so the test
    // lets them through one at a time.
    int allowed = 0;
    std::atomic<int> calls = 0;
    // Declared after the mutex, the condition and the counters its scanner captures by reference,
    // so it is destroyed before them.
    test::TestLibrary library([&](const PathContext&, const PluginScanner::Progress&) {
        const int call = ++calls;
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return allowed >= call; });
        ScanResult result;
        // The product's name tells which scan the store's contents came from.
        result.products = {product(call == 1 ? "Before" : "After", "Acme", {file("/P.vst3")})};
        return result;
    });
    auto allow = [&](int n) {
        std::lock_guard lock(mutex);
        allowed = n;
        released.notify_all();
    };
    LibraryStore& store = library.store();

    bool firstDone = false, afterA = false, afterB = false;
    store.scan([&] { firstDone = true; });
    // Both requests come while the first scan is still held, so neither can be served by it.
    store.scanAfterChange([&] { afterA = true; });
    store.scanAfterChange([&] { afterB = true; });
    EXPECT_FALSE(afterA);
    allow(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstDone; }, test::patienceMs));
    EXPECT_FALSE(afterA); // the running scan may have read the folders before the change
    // The follow-up scan is already under way once the first has reported, and it is held until
    // scan 2 is allowed.
    EXPECT_TRUE(store.isScanning());
    allow(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return afterA && afterB; }, test::patienceMs));
    EXPECT_EQ(calls, 2); // one further scan serves both callers
    EXPECT_EQ(store.products().front().name, "After");

    // Idle: it is a plain scan.
    allow(3);
    bool idleDone = false;
    store.scanAfterChange([&] { idleDone = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return idleDone; }, test::patienceMs));
    EXPECT_EQ(calls, 3);
}

TEST(LiveDependenciesTest, BothRemovalWorkflowsSeeTheDawsRunningNow) {
    test::TestLibrary library;
    const UninstallDependencies uninstall = UninstallDependencies::live(library.context());
    const CleanupDependencies cleanup = CleanupDependencies::live(library.store());
    // DAWs may already be running on the machine, so the checks compare with this list instead of
    // expecting an empty one.
    const std::vector<std::string> before = uninstall.running();
    EXPECT_EQ(cleanup.runningHosts(), before);

    // A DAW known by its executable's name.
    const fs::path reaper = library.home() / "bin/reaper";
    fs::create_directories(reaper.parent_path());
    // A copy of sleep under a DAW's name stands in for the real program, since the executable's
    // name is what gets recognised.
    fs::copy_file("/bin/sleep", reaper);
    ChildProcess::Options options;
    options.executable = reaper.string();
    // Sleeps for 30 seconds, long enough for both checks, and ends by itself if the test does not
    // get to stop it.
    options.arguments = {"30"};
    std::optional<ChildProcess> child = ChildProcess::start(options);
    ASSERT_TRUE(child);
    EXPECT_EQ(uninstall.running().size(), before.size() + 1);
    EXPECT_EQ(cleanup.runningHosts().size(), before.size() + 1);
    // Dropping the handle has to end the child before the next line, which expects the list as it
    // was at the start.
    child.reset();
    EXPECT_EQ(uninstall.running(), before);
}

} // namespace
} // namespace morvanel
