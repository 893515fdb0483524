/*
 * Takes a CleanupSession with the goal of removing the Intel part through review, testing,
 * reduction and restore, on real bundles in a test library. Probe results put into the store
 * decide the verdicts, review() groups the files by them, and reduce() gives the chosen ready
 * files to an engine that works on another thread. Tests therefore wait for a completion before
 * they look at the phase, the report and the disk. The machine, the administrator runner and the
 * signature checker are fixture fields read through callbacks, so a test can swap them between
 * operations. The end-to-end fixture puts the live scanner in place of the given products.
 */
#include "Morvanel/Model/Sessions/CleanupSession.h"

#include "TestSupport/FakeProbes.h"
#include "TestSupport/FatPlugins.h"
#include "TestSupport/LibraryFixtures.h"
#include "TestSupport/SignedBundle.h"

#include "MorvanelCore/Catalogue/BundleInspector.h"
#include "MorvanelCore/Platform/CodeSignatureVerifier.h"
#include "MorvanelCore/Platform/OsascriptRunner.h"
#include "MorvanelCore/Platform/SystemTrash.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace morvanel {
namespace {

namespace fs = std::filesystem;
using Verdict = ArmReduction::Verdict;
using Outcome = ProbeResult::Outcome;
using Goal = CleanupSession::Goal;
using Batch = CleanupSession::Batch;

/// Every file below a folder with its bytes (links by their target).
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Holds files and links only: an empty folder, an owner, a mode or a date leaves no trace
    // here, so equal snapshots mean equal contents and nothing more.
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // Keys are relative to the root, so a bundle and its copy in the Trash compare equal
        // although they lie in different places.
        const auto relative = it->path().lexically_relative(root).string();
        // Links are asked for first because is_regular_file() follows them and would record the
        // target's bytes instead of the link.
        if (it->is_symlink())
            out[relative] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            out[relative] = test::readFile(it->path());
    }
    return out;
}

/// A checker that lets every copy pass, each call held until the test releases it when asked to.
struct PassingChecker final : SignatureChecker {
    mutable std::mutex mutex;
    mutable std::condition_variable released;
    mutable std::atomic<int> calls = 0;
    // Set it before the engine starts: the test writes it without the mutex, while isValid() reads
    // it on the engine's thread.
    bool holds = false;
    bool go = false;

    bool isValid(const std::string&) const override {
        ++calls;
        std::unique_lock lock(mutex);
        // With holds off the predicate is true at once. With holds on the call sleeps until
        // release(), and as go stays true, the checks of the later files in the batch run straight
        // through.
        released.wait(lock, [this] { return !holds || go; });
        return true;
    }
    void release() {
        // The flag changes under the mutex so that a waiter cannot check it, miss the notification
        // and then sleep for good.
        std::lock_guard lock(mutex);
        go = true;
        released.notify_all();
    }
};

/// A runner that counts its scripts and fails each the way it was told.
struct FailingRunner final : PrivilegedRunner {
    PrivilegedError error;
    int calls = 0;
    explicit FailingRunner(PrivilegedError e) : error(std::move(e)) {}
    std::string run(const std::string&, const std::string&) override {
        ++calls;
        // Throws a copy of the field, so a second call fails in the same way as the first.
        throw error;
    }
};

// Keeps the order of the list, so a comparison with expected paths checks the order of the
// reductions too.
std::vector<std::string> paths(const std::vector<ArmReduction>& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r.instance.path);
    return out;
}

// Base of the reduction tests: a library on a fake root, the session's dependencies and a flag for
// completions. It writes no plug-ins itself; the derived fixtures or the tests do that and fill
// the library.
class CleanupReductionTest : public ::testing::Test {
protected:
    CleanupReductionTest() : CleanupReductionTest(test::TestLibrary::giving({})) {}
    explicit CleanupReductionTest(LibraryDependencies::Scanner scanner)
        : library(std::move(scanner), [this](LibraryDependencies& d) {
              // Reads the field at each call, so a test can change the machine after the library
              // is built and a new session sees the change.
              d.machine = [this] { return machine; };
              d.probeRunner = probes.runner();
              d.hostPath = [] { return std::string("/Apps/Morvanel.app/Contents/Helpers/host"); };
          }) {}

    // An empty name gives the VST3 folder itself, which the password test uses to snapshot and
    // lock the whole folder.
    fs::path pluginPath(const std::string& name) const {
        return fs::path(library.context().systemRoot) / "Library/Audio/Plug-Ins/VST3" / name;
    }
    fs::path trashFolder() const { return fs::path(library.context().home) / ".local/share/Trash"; }
    fs::path stagingFolder() const { return fs::path(library.context().appDataDirectory()) / "Staging"; }
    // A folder that does not exist counts as empty, since an operation need not have created it.
    bool stagingIsEmpty() const { return !fs::exists(stagingFolder()) || fs::is_empty(stagingFolder()); }

    /// A universal VST3 file of a product, written to disk, dated as a scan dates it.
    PluginInstance plugin(const std::string& name, uint32_t intel = 4000, uint32_t arm = 3000) {
        const fs::path bundle = pluginPath(name);
        // Remembers the size of the Intel part by path, in the same shape as the session's
        // intelBytes(), so that the two maps can be compared whole.
        intelSizes[bundle.string()] = test::writeFatPlugin(bundle, intel, arm);
        PluginInstance instance = test::file(bundle.string());
        // The date takes in the executable named after the bundle's stem, Contents/MacOS/Alpha for
        // Alpha.vst3. A later rewrite of that executable alone is thus enough to make a test
        // result out of date.
        instance.modified = BundleInspector::modificationDate(bundle.string(), true,
                                                              (bundle / "Contents/MacOS" / bundle.stem()).string());
        return instance;
    }
    static ProbeResult tested(Outcome outcome, const PluginInstance& instance, bool rosetta = false) {
        // The result carries the date of the file as it stands, which makes it current. Tests that
        // need a stale result move fileDate afterwards.
        ProbeResult r = test::result(outcome, std::nullopt, instance.modified);
        r.usedRosetta = rosetta;
        return r;
    }

    CleanupDependencies dependencies() {
        CleanupDependencies d;
        // Answers only the session's question whether a password will be needed. The engine finds
        // out from the disk: Alpha is listed here in SetUp() and is still reduced without a script
        // in the tests that leave its owner alone.
        d.needsAdmin = [this](const std::string& path) { return adminPaths.count(path) > 0; };
        // Builds the engine from whatever runner and checker hold at that moment, so one session
        // can meet a cancelled password first and a working script next.
        d.engine = [this](const PathContext& context) {
            return std::make_unique<UninstallEngine>(context, std::make_shared<SystemTrash>(trashFolder().string()),
                                                     runner, checker);
        };
        return d;
    }
    // The verdicts come from the results in the store when review() runs, so set the probe results
    // before calling this, or call refreshVerdicts() afterwards.
    std::unique_ptr<CleanupSession> reviewing() {
        auto session = std::make_unique<CleanupSession>(library.store(), dependencies());
        session->setGoal(Goal::removeIntelPart);
        session->review();
        return session;
    }
    /// Waits for a completion handed out by `done()`.
    bool waitDone() {
        const bool ok = test::waitFor([this] { return finished; }, 20000);
        // Cleared for the next operation of the same test. There is one flag for all completions,
        // so only one operation may be under way at a time.
        finished = false;
        return ok;
    }
    std::function<void()> done() {
        return [this] { finished = true; };
    }

    CPUArch machine = CPUArch::arm64;
    // The machine and the probes stand before the library because its configuration, given in the
    // constructor, uses them; members are built in the order of their declaration.
    test::FakeProbes probes;
    test::TestLibrary library;
    std::map<std::string, int64_t> intelSizes;
    std::set<std::string> adminPaths;
    // Unless a test swaps it, an administrator script fails with an unexpected error, so a test
    // that should need no password shows it when one is asked for.
    std::shared_ptr<PrivilegedRunner> runner = std::make_shared<FailingRunner>(PrivilegedError::failed("unexpected"));
    // Lets the reduced copies through without a real signature, which the plain fixtures need; the
    // end-to-end tests put the real verifier here.
    std::shared_ptr<SignatureChecker> checker = std::make_shared<PassingChecker>();
    bool finished = false;
};

// Three universal VST3 plug-ins: Alpha's ARM part opened, Bravo's only failure is older than the file, Charlie's
// ARM part failed.
class CleanupReductionReviewTest : public CleanupReductionTest {
protected:
    void SetUp() override {
        // The three Intel sizes differ, so a size recorded under the wrong path would show.
        a = plugin("Alpha.vst3", 4000);
        b = plugin("Bravo.vst3", 6000);
        c = plugin("Charlie.vst3", 2000);
        library.load({test::product("Alpha", "North", {a}), test::product("Bravo", "South", {b}),
                      test::product("Charlie", "North", {c})});
        ProbeResult stale = tested(Outcome::failed, b);
        // Five seconds older than the file: the failure belongs to an earlier state of Bravo,
        // which makes it untested rather than failed.
        stale.fileDate = *b.modified - std::chrono::seconds(5);
        // Replaces the whole set of results, so a file left out of a later call counts as having
        // none.
        library.store().setProbeResults(
            {{a.path, tested(Outcome::opened, a)}, {b.path, stale}, {c.path, tested(Outcome::failed, c)}});
        adminPaths = {a.path};
    }
    PluginInstance a, b, c;
};

// Follows one session through its grouping, first choice, filter and new results, each step
// starting from the choice the step before has left. The Intel case at the end needs a session of
// its own.
TEST_F(CleanupReductionReviewTest, ReviewGroupsChoosesAndMeasuresOnArm64AndOffersNothingOnIntel) {
    auto session = std::make_unique<CleanupSession>(library.store(), dependencies());
    session->setGoal(Goal::removeIntelPart);
    EXPECT_TRUE(session->canContinue());
    // The spy is attached before review() so that the signal cannot come before anyone listens.
    QSignalSpy sizes(session.get(), &CleanupSession::intelBytesChanged);
    session->review();
    EXPECT_EQ(session->phase(), CleanupSession::Phase::reviewing());
    EXPECT_EQ(paths(session->reductions({Verdict::ready})), std::vector<std::string>{a.path});
    EXPECT_EQ(paths(session->reductions({Verdict::untested})), std::vector<std::string>{b.path});
    EXPECT_EQ(paths(session->reductions({Verdict::armFailed})), std::vector<std::string>{c.path});
    // Ready and untested files start out chosen, but only ready ones are reduced. Of the chosen
    // Alpha and Bravo, Alpha goes to the reduction and Bravo to the test.
    EXPECT_EQ(session->chosenReductions(), (std::set<std::string>{a.path, b.path}));
    EXPECT_EQ(paths(session->chosenToReduce()), std::vector<std::string>{a.path});
    EXPECT_EQ(paths(session->reductionsToTest()), std::vector<std::string>{b.path});
    // Alpha is to be reduced and stands in adminPaths, which is what makes the password necessary.
    EXPECT_TRUE(session->reductionNeedsPassword());
    // The sizes arrive later, all at once.
    EXPECT_TRUE(session->intelBytes().empty());
    ASSERT_TRUE(test::waitFor([&] { return sizes.count() == 1; }));
    EXPECT_EQ(session->intelBytes(), intelSizes);

    // A file whose ARM part failed cannot be chosen.
    session->setReductionChosen(c.path, true);
    EXPECT_EQ(session->chosenReductions().count(c.path), 0u);

    // Bulk selection over what the filter shows; hidden choices stay.
    session->setFilter("  nORTH ");
    session->deselectVisibleReductions();
    EXPECT_EQ(session->chosenReductions(), std::set<std::string>{b.path});
    EXPECT_TRUE(session->reductionsToTest().empty()); // Bravo is chosen but hidden
    // The only untested file is hidden by the filter, so this adds nothing; Bravo is in the choice
    // from before.
    session->selectUntested();
    EXPECT_EQ(session->chosenReductions(), std::set<std::string>{b.path});
    session->selectReady();
    EXPECT_EQ(session->chosenReductions(), (std::set<std::string>{a.path, b.path}));
    session->setFilter("bravo");
    session->deselectVisibleReductions();
    EXPECT_EQ(session->chosenReductions(), std::set<std::string>{a.path});
    // Chooses Bravo again while the filter shows it, so that both Alpha and Bravo are chosen when
    // the new results arrive.
    session->selectUntested();
    session->setFilter("");

    // New results move the files: Bravo opens and counts without being chosen again; Alpha fails and leaves.
    library.store().setProbeResults({{a.path, tested(Outcome::failed, a)},
                                     {b.path, tested(Outcome::opened, b)},
                                     {c.path, tested(Outcome::failed, c)}});
    session->refreshVerdicts();
    EXPECT_EQ(paths(session->chosenToReduce()), std::vector<std::string>{b.path});
    EXPECT_EQ(session->chosenReductions(), std::set<std::string>{b.path});
    // Alpha, the one file that needed the administrator, has left the choice, and the answer
    // follows what would now be reduced.
    EXPECT_FALSE(session->reductionNeedsPassword());

    // An Intel machine still needs the Intel part, so the goal cannot be continued, and a review
    // made all the same stays empty.
    machine = CPUArch::x86_64;
    CleanupSession intel(library.store(), dependencies());
    intel.setGoal(Goal::removeIntelPart);
    EXPECT_FALSE(intel.canContinue());
    intel.review();
    EXPECT_TRUE(intel.reductions().empty());
    EXPECT_TRUE(intel.chosenReductions().empty());
}

// The summary reads the store at the time of the call, so one session serves all the cases without
// a refresh of its verdicts.
TEST_F(CleanupReductionReviewTest, TestSummaryCountsOnlyCurrentNativeFailures) {
    auto session = reviewing();
    ProbeResult stale = tested(Outcome::failed, b);
    // Newer than the file this time, where SetUp() uses an older date: a result that does not
    // match the file is stale in either direction.
    stale.fileDate = *b.modified + std::chrono::seconds(2);
    // In the second case three files have failed, but Bravo's result is stale and Charlie's came
    // under Rosetta, which leaves one. In the last case Alpha has no result at all, and that is
    // not counted as a failure.
    const struct {
        const char* name;
        ProbeStore::Results results;
        std::vector<PluginInstance> instances;
        const char* summary;
    } cases[] = {
        {"one opens", {{a.path, tested(Outcome::opened, a)}}, {a}, "Test finished: the plugin opens."},
        {"stale and Rosetta failures don't count",
         {{a.path, tested(Outcome::failed, a)}, {b.path, stale}, {c.path, tested(Outcome::failed, c, true)}},
         {a, b, c},
         "Test finished on 3 plugins: 1 doesn't open."},
        {"two fail",
         {{a.path, tested(Outcome::failed, a)}, {c.path, tested(Outcome::failed, c)}},
         {a, b, c},
         "Test finished on 3 plugins: 2 don't open."},
        {"none fail", {{b.path, tested(Outcome::opened, b)}}, {a, b}, "Test finished: all 2 plugins open."},
    };
    for (const auto& c : cases) {
        library.store().setProbeResults(c.results);
        EXPECT_EQ(session->testSummary(c.instances), c.summary) << c.name;
    }
}

// A finished batch must regroup the files by itself: the test never calls refreshVerdicts(), yet
// Bravo changes its group and leaves the choice.
TEST_F(CleanupReductionReviewTest, TestingTheChosenUntestedFileMovesItByItsResult) {
    auto session = reviewing();
    // An empty list starts no batch, so there is nothing that would have to finish later.
    session->runTests({});
    EXPECT_FALSE(session->batch());
    session->testReductions();
    ASSERT_TRUE(session->batch());
    ASSERT_EQ(probes.runs.size(), 1u);
    EXPECT_EQ(probes.runs[0]->path(), b.path);
    EXPECT_TRUE(probes.runs[0]->launch.checkOnly);
    // The batch for Bravo is still open, so this call is dropped, not queued: no second run
    // appears.
    session->runTests({a}); // one batch at a time
    EXPECT_EQ(probes.runs.size(), 1u);

    // The result takes the date the run was started with, which keeps it current; with another
    // date Bravo would stay untested.
    probes.runs[0]->finish(test::result(Outcome::failed, std::nullopt, probes.runs[0]->fileDate));
    ASSERT_TRUE(test::waitFor([&] { return !session->batch(); }));
    EXPECT_EQ(session->notice(), "Test finished on 1 plugin: 1 doesn't open.");
    EXPECT_EQ(paths(session->reductions({Verdict::armFailed})), (std::vector<std::string>{b.path, c.path}));
    EXPECT_EQ(session->chosenReductions(), std::set<std::string>{a.path});
}

// Holds the engine at its first signature check, so that the progress calls made by the test are
// the only ones to arrive in the meantime.
TEST_F(CleanupReductionReviewTest, ProgressOnlyMovesForward) {
    library.store().setProbeResults({{a.path, tested(Outcome::opened, a)},
                                     {b.path, tested(Outcome::opened, b)},
                                     {c.path, tested(Outcome::opened, c)}});
    auto held = std::make_shared<PassingChecker>();
    // Without the hold the engine could run through all three files before the test has seen the
    // first.
    held->holds = true;
    checker = held;
    auto session = reviewing();
    session->reduce(done());
    EXPECT_EQ(session->phase(), CleanupSession::Phase::running());
    // Set by reduce() itself, before the engine has reported: three files to do, none done and no
    // name yet.
    EXPECT_EQ(session->preparing(), (Batch{3, 0, ""}));

    // The engine is at the first file; later progress calls arrive out of order.
    ASSERT_TRUE(test::waitFor([&] { return session->preparing() && session->preparing()->current == "Alpha.vst3"; }));
    const auto progress = CleanupSession::progressHandler(session.get());
    // Calls the handler from another thread, as the engine does. Joining makes sure that both
    // calls were made, in this order, before the check.
    std::thread([&] {
        progress(2, "Charlie.vst3");
        progress(1, "Bravo.vst3");
    }).join();
    test::settle();
    // The call for file 1 came after the one for file 2 and was ignored, so both the number and
    // the name stay at Charlie.
    EXPECT_EQ(session->preparing(), (Batch{3, 2, "Charlie.vst3"}));

    // The engine's thread waits in isValid() until this call; the completion cannot come before
    // it.
    held->release();
    ASSERT_TRUE(waitDone());
    EXPECT_EQ(session->phase().is, CleanupSession::Phase::Case::finished);
    EXPECT_FALSE(session->preparing());
    const auto& report = *session->phase().report;
    ASSERT_TRUE(report.record);
    EXPECT_EQ(report.record->items.size(), 3u);
    EXPECT_TRUE(report.failures.empty());
}

// The engine compares the file's date on disk with the one the session knows, just before it works
// on the file. One changed plug-in is reported and the rest of the batch goes on.
TEST_F(CleanupReductionReviewTest, APluginChangedSinceItsTestStaysAsItIs) {
    // Charlie gets no result here and becomes untested, so only Alpha and Bravo are ready to be
    // reduced.
    library.store().setProbeResults({{a.path, tested(Outcome::opened, a)}, {b.path, tested(Outcome::opened, b)}});
    auto session = reviewing();
    ASSERT_EQ(paths(session->chosenToReduce()), (std::vector<std::string>{a.path, b.path}));
    // An update rewrote Bravo's executable after the scan.
    const fs::path executable = fs::path(b.path) / "Contents/MacOS/Bravo";
    // Only the date moves, not the bytes, and the library is not scanned again, so the session
    // still holds the old date.
    fs::last_write_time(executable, fs::last_write_time(executable) + std::chrono::seconds(30));
    const auto before = snapshot(b.path);

    session->reduce(done());
    ASSERT_TRUE(waitDone());
    const auto& report = *session->phase().report;
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].path, b.path);
    EXPECT_EQ(report.failures[0].message, "changed since it was tested");
    ASSERT_TRUE(report.record);
    ASSERT_EQ(report.record->items.size(), 1u);
    EXPECT_EQ(report.record->items[0].originalPath, a.path);
    // Compared inside EXPECT_TRUE so that a failure does not print whole executables.
    EXPECT_TRUE(snapshot(b.path) == before);
}

// Bravo could be reduced without a password, yet it too must stay untouched when the password for
// Alpha fails: the batch changes either what was agreed to or nothing.
TEST_F(CleanupReductionReviewTest, AFailedOrCancelledPasswordChangesNoPlugin) {
    library.store().setProbeResults({{a.path, tested(Outcome::opened, a)}, {b.path, tested(Outcome::opened, b)}});
    // Only the administrator script may replace Alpha: another user's plug-in as root, else a closed folder.
    if (::geteuid() == 0) {
        for (const auto& entry : fs::recursive_directory_iterator(a.path)) ::lchown(entry.path().c_str(), 65534, 65534);
        ASSERT_EQ(::lchown(a.path.c_str(), 65534, 65534), 0);
    } else {
        ::chmod(pluginPath("").c_str(), 0555);
    }
    // Covers the folder with all three plug-ins, not just the one that needs the script.
    const auto before = snapshot(pluginPath(""));
    // Nothing changed on disk, so no new scan may start; any change of the scanning state would
    // count here.
    int scans = 0;
    QObject::connect(&library.store(), &LibraryStore::isScanningChanged, [&] { ++scans; });

    const struct {
        PrivilegedError error;
        const char* notice;
    } cases[] = {
        {PrivilegedError::cancelled(), "Password cancelled: no plugin was changed."},
        {PrivilegedError::failed("mv: cannot move"), "The operation failed and no plugin was changed. mv: cannot move"},
    };
    for (const auto& c : cases) {
        auto failing = std::make_shared<FailingRunner>(c.error);
        // Must be in place before reduce(), because the engine takes the runner when it is built.
        runner = failing;
        auto session = reviewing();
        const auto chosen = session->chosenReductions();
        session->reduce(done());
        ASSERT_TRUE(waitDone());
        // One script for the whole batch, and no second prompt after a failure.
        EXPECT_EQ(failing->calls, 1);
        EXPECT_EQ(session->phase(), CleanupSession::Phase::reviewing());
        EXPECT_EQ(session->notice(), c.notice);
        EXPECT_FALSE(session->preparing());
        EXPECT_EQ(session->chosenReductions(), chosen);
        EXPECT_TRUE(snapshot(pluginPath("")) == before);
        // The copies prepared before the prompt must be gone as well.
        EXPECT_TRUE(stagingIsEmpty());
        EXPECT_EQ(scans, 0);
    }
    ::chmod(pluginPath("").c_str(), 0755);
}

// The plug-in has already left its place when the script dies, so the session may not claim that
// nothing changed. It has to finish with a report that says where the plug-in is.
TEST_F(CleanupReductionReviewTest, AScriptStoppedAfterMovingAPluginAsideIsReportedNotDenied) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the plug-in to another user";
    library.store().setProbeResults({{a.path, tested(Outcome::opened, a)}});
    for (const auto& entry : fs::recursive_directory_iterator(a.path)) ::lchown(entry.path().c_str(), 65534, 65534);
    ASSERT_EQ(::lchown(a.path.c_str(), 65534, 65534), 0);
    const auto before = snapshot(a.path);
    // The real script, killed once it has moved the plug-in aside and before its copy takes its place.
    struct StoppingRunner final : PrivilegedRunner {
        std::string run(const std::string& script, const std::string& prompt) override {
            std::string cut = script;
            // Looks for the line of the script that follows the move. Were it not there, the
            // script would run whole and the checks below would fail.
            const auto at = cut.find("\n  if [ -e \"$3\" ]");
            // Inserted after the line break, so the kill becomes a line of its own ahead of the
            // test. $$ is the shell's own process id, and a KILL signal cannot be trapped, so the
            // script gets no chance to tidy up.
            if (at != std::string::npos) cut.insert(at + 1, "  kill -KILL $$\n");
            return OsascriptRunner(false).run(cut, prompt);
        }
    };
    runner = std::make_shared<StoppingRunner>();
    auto session = reviewing();
    ASSERT_EQ(paths(session->chosenToReduce()), std::vector<std::string>{a.path});
    session->reduce(done());
    ASSERT_TRUE(waitDone());
    // Not "no plugin was changed": the result shows the plug-in recorded in the Trash, and why.
    ASSERT_EQ(session->phase().is, CleanupSession::Phase::Case::finished);
    EXPECT_EQ(session->notice(), std::nullopt);
    const UninstallReport report = *session->phase().report;
    ASSERT_TRUE(report.record);
    ASSERT_EQ(report.record->items.size(), 1u);
    const TrashedItem item = report.record->items[0];
    EXPECT_EQ(item.originalPath, a.path);
    // No reduced size means that no copy took the place of the original; the item is a plain move
    // to the Trash.
    EXPECT_FALSE(item.reducedSize);
    EXPECT_TRUE(snapshot(item.trashPath) == before);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].path, a.path);
    // rfind() from position 0 tests for the beginning only, since the reason in the brackets
    // depends on the system.
    EXPECT_EQ(report.failures[0].message.rfind("Not replaced (", 0), 0u) << report.failures[0].message;
    EXPECT_FALSE(fs::exists(a.path));
    EXPECT_TRUE(stagingIsEmpty());
}

/// A fake root scanned for real, with the real Trash, the signature verifier and a fake test host.
class CleanupReductionEndToEndTest : public CleanupReductionTest {
protected:
    // The plug-ins are Mac bundles without a Linux binary; the fake host loads them as a Mac would.
    CleanupReductionEndToEndTest()
        : CleanupReductionTest([](const PathContext& context, const PluginScanner::Progress& progress) {
              // Everything but the loadable flag comes from the real scan, so architecture and
              // dates are those of the bundles on disk.
              ScanResult result = LibraryDependencies::live().scanner(context, progress);
              for (PluginProduct& product : result.products)
                  for (PluginInstance& instance : product.instances) instance.loadableHere = true;
              return result;
          }) {}
};

// The full round trip: scan, reduce, test the copy, restore the original. The library scans again
// after the reduction, so what was read from it earlier is copied and not kept by reference.
TEST_F(CleanupReductionEndToEndTest, ReduceTestTheCopyAndRestoreTheOneThatDoesNotOpen) {
    const fs::path bundle = pluginPath("Synth.vst3");
    const auto slices = test::SignedBundle::build(bundle);
    const auto original = snapshot(bundle);
    // Bundles here are built as signed ones, and the reduced copy has to pass the real verifier.
    checker = std::make_shared<CodesignChecker>();
    ASSERT_TRUE(library.scanAndWait());
    ASSERT_EQ(library.store().products().size(), 1u);
    const PluginInstance scanned = library.store().products()[0].instances.at(0);
    ASSERT_EQ(scanned.archClass, ArchClass::universal);
    // Without a current result that it opened, the bundle would only be untested and reduce()
    // would have nothing to do.
    library.store().setProbeResults({{scanned.path, tested(Outcome::opened, scanned)}});

    auto session = reviewing();
    ASSERT_EQ(paths(session->chosenToReduce()), std::vector<std::string>{bundle.string()});
    session->reduce(done());
    ASSERT_TRUE(waitDone());
    ASSERT_EQ(session->phase().is, CleanupSession::Phase::Case::finished);
    // A copy, because the restore puts a new report into the phase and the two are compared
    // further down.
    const UninstallReport report = *session->phase().report;
    EXPECT_TRUE(report.failures.empty()) << report.failures[0].message;
    ASSERT_TRUE(report.record);
    EXPECT_EQ(report.record->title, "Format Cleanup: removed the Intel part");
    ASSERT_EQ(report.record->items.size(), 1u);
    const TrashedItem item = report.record->items[0];
    EXPECT_TRUE(item.reducedSize);
    // The executable left in the bundle is the arm64 slice byte for byte.
    EXPECT_TRUE(test::readFile(bundle / "Contents/MacOS/Synth") == slices.mainArm64);
    EXPECT_TRUE(snapshot(item.trashPath) == original);
    EXPECT_EQ(fs::path(item.trashPath).parent_path(), trashFolder() / "files");

    // The library was scanned again: the copy is there, untested, and the host fails it.
    ASSERT_EQ(session->reducedCopies(report).size(), 1u);
    EXPECT_EQ(session->reducedCopies(report)[0].archClass, ArchClass::arm);
    // The result that the original opened does not count for the copy, which has to be tested
    // afresh.
    ASSERT_EQ(session->untestedCopies(report).size(), 1u);
    EXPECT_TRUE(session->failedCopies(report).empty());
    session->runTests(session->untestedCopies(report));
    ASSERT_EQ(probes.runs.size(), 1u);
    probes.runs[0]->finish(test::result(Outcome::failed, std::nullopt, probes.runs[0]->fileDate));
    ASSERT_TRUE(test::waitFor([&] { return !session->batch(); }));
    EXPECT_EQ(session->notice(), "Test finished on 1 plugin: 1 doesn't open.");
    // The report is the same as before; which of its copies count as failed is worked out from the
    // results now in the store.
    ASSERT_EQ(session->failedCopies(report).size(), 1u);
    EXPECT_TRUE(session->untestedCopies(report).empty());

    session->restoreFailedCopies(report, done());
    EXPECT_TRUE(session->isRestoring());
    ASSERT_TRUE(waitDone());
    EXPECT_FALSE(session->isRestoring());
    EXPECT_TRUE(snapshot(bundle) == original);
    const UninstallReport after = *session->phase().report;
    ASSERT_TRUE(after.record);
    // The restore updates the record of the reduction and keeps its id; it does not add a second
    // record.
    EXPECT_EQ(after.record->id, report.record->id);
    EXPECT_TRUE(after.record->items.at(0).restored);
    EXPECT_TRUE(after.failures.empty());
    EXPECT_TRUE(session->failedCopies(after).empty());
    EXPECT_TRUE(session->reducedCopies(after).empty());
    // The reduced copy went to the Trash in its turn.
    std::vector<fs::path> trashed;
    for (const auto& entry : fs::directory_iterator(trashFolder() / "files")) trashed.push_back(entry.path());
    // Exactly one: the original has left the Trash and the failed copy has come in.
    ASSERT_EQ(trashed.size(), 1u);
    EXPECT_TRUE(test::readFile(trashed[0] / "Contents/MacOS/Synth") == slices.mainArm64);
    EXPECT_TRUE(stagingIsEmpty());
}

// Cancels a restore halfway, then repeats it with a working script. It shows that the first
// attempt leaves a record from which the second can start.
TEST_F(CleanupReductionEndToEndTest, ACancelledRestoreOfAFailingCopyCanBeRestoredAgain) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the reduced copy to another user";
    const fs::path bundle = pluginPath("Synth.vst3");
    test::SignedBundle::build(bundle);
    const auto original = snapshot(bundle);
    checker = std::make_shared<CodesignChecker>();
    ASSERT_TRUE(library.scanAndWait());
    const PluginInstance scanned = library.store().products().at(0).instances.at(0);
    library.store().setProbeResults({{scanned.path, tested(Outcome::opened, scanned)}});
    auto session = reviewing();
    session->reduce(done());
    ASSERT_TRUE(waitDone());
    const UninstallReport report = *session->phase().report;
    ASSERT_TRUE(report.record);
    session->runTests(session->untestedCopies(report));
    ASSERT_EQ(probes.runs.size(), 1u);
    probes.runs[0]->finish(test::result(Outcome::failed, std::nullopt, probes.runs[0]->fileDate));
    ASSERT_TRUE(test::waitFor([&] { return !session->batch(); }));
    ASSERT_EQ(session->failedCopies(report).size(), 1u);

    // The copy now belongs to another user: only the administrator script may replace it, and its prompt is
    // cancelled.
    for (const auto& entry : fs::recursive_directory_iterator(bundle)) ::lchown(entry.path().c_str(), 65534, 65534);
    ASSERT_EQ(::lchown(bundle.c_str(), 65534, 65534), 0);
    auto cancelling = std::make_shared<FailingRunner>(PrivilegedError::cancelled());
    runner = cancelling;
    session->restoreFailedCopies(report, done());
    ASSERT_TRUE(waitDone());
    EXPECT_EQ(cancelling->calls, 1);
    EXPECT_EQ(session->notice(), "Password cancelled: you can restore again.");
    EXPECT_FALSE(session->isRestoring());
    ASSERT_EQ(session->phase().is, CleanupSession::Phase::Case::finished);
    const UninstallReport after = *session->phase().report;
    ASSERT_TRUE(after.record);
    EXPECT_EQ(after.record->id, report.record->id);
    // A cancelled password shows in the notice only; it does not become a failure of the plug-in.
    EXPECT_EQ(after.failures, report.failures);
    // The original went back to the Trash, recorded there, and the restore is still offered; nothing waits in
    // the staging folder.
    const TrashedItem waiting = after.record->items.at(0);
    // Read from the new report, because the record there says where the original lies after it was
    // put back.
    EXPECT_FALSE(waiting.restored);
    EXPECT_EQ(fs::path(waiting.trashPath).parent_path(), trashFolder() / "files") << waiting.trashPath;
    EXPECT_TRUE(stagingIsEmpty());
    EXPECT_TRUE(snapshot(waiting.trashPath) == original);
    EXPECT_EQ(session->failedCopies(after).size(), 1u);

    // Again, with the password given: the original comes back from the staging folder.
    runner = std::make_shared<OsascriptRunner>(false);
    // Passes the report of the cancelled attempt and not the first one, since its record is the
    // current account of the Trash.
    session->restoreFailedCopies(after, done());
    ASSERT_TRUE(waitDone());
    EXPECT_EQ(session->notice(), std::nullopt);
    EXPECT_TRUE(session->phase().report->record->items.at(0).restored);
    EXPECT_TRUE(snapshot(bundle) == original);
    EXPECT_TRUE(stagingIsEmpty());
}

} // namespace
} // namespace morvanel
