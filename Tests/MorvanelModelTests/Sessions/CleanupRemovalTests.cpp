// Moving a cleanup's choice to the Trash: the whole road on a fake system root and a test home (the real scan,
// the user's Trash in the freedesktop layout, the plain shell runner, the history file), and the notices of a
// removal whose administrator step fails.

#include "Morvanel/Model/Sessions/CleanupSession.h"
#include "Morvanel/Model/Sessions/HistorySession.h"

#include "TestSupport/FakeProbes.h"
#include "TestSupport/LibraryFixtures.h"

#include "MorvanelCore/Platform/OsascriptRunner.h"
#include "MorvanelCore/Platform/SystemTrash.h"
#include "MorvanelCore/Removal/HistoryStore.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace morvanel {
namespace {

namespace fs = std::filesystem;

// The name also serves as the executable's name, so the caller has to write Contents/MacOS under
// the same name. Both values go into the XML as they are and must not hold characters that need
// escaping.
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

/// The header of a thin x86_64 Mach-O bundle, padded: all the scan needs to see an Intel executable.
std::string intelExecutable() {
    // The bytes below go to the front; the rest of the 4096 stays zero.
    std::string header(4096, '\0');
    const unsigned char start[] = {0xcf, 0xfa, 0xed, 0xfe, 0x07, 0x00, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x08};
    std::copy(std::begin(start), std::end(start), header.begin());
    return header;
}

/// A runner that fails every script the way it was told.
struct FailingRunner : PrivilegedRunner {
    PrivilegedError error;
    // Inside the parentheses the name means the parameter, outside them the field, so the argument
    // is moved into the member.
    explicit FailingRunner(PrivilegedError error) : error(std::move(error)) {}
    std::string run(const std::string&, const std::string&) override { throw error; }
};

/// The real scan, which can be told to hold its result back until released: a scan that read the folders before
/// a change and lands after it.
struct HeldScan {
    std::mutex mutex;
    std::condition_variable released;
    bool holds = false;
    // The live scanner does the work, so a held result is a true picture of the folders at the
    // time they were read.
    LibraryDependencies::Scanner real = LibraryDependencies::live().scanner;

    LibraryDependencies::Scanner scanner() {
        return [this](const PathContext& context, const PluginScanner::Progress& progress) {
            // Scans first and waits afterwards. The other way round the scan would see the folders
            // after the change, and the result would not be out of date.
            ScanResult result = real(context, progress);
            std::unique_lock lock(mutex);
            // Passes at once while nothing is held, so ordinary scans of the same library are not
            // slowed down.
            released.wait(lock, [this] { return !holds; });
            return result;
        };
    }
    void hold(bool on) {
        // Serves for holding and for letting go; the notification matters only for the second,
        // when a scan may be asleep on the condition.
        std::lock_guard lock(mutex);
        holds = on;
        released.notify_all();
    }
    ~HeldScan() { hold(false); }
};

/// Where the plug-in Alpha of `format` lies under `root`.
fs::path alphaPath(const fs::path& root, PluginFormat format) {
    // Any format other than VST3 and Audio Unit lands in the CLAP folder; the tests here ask for
    // no fourth one.
    switch (format) {
    case PluginFormat::vst3: return root / "Library/Audio/Plug-Ins/VST3/Alpha.vst3";
    case PluginFormat::audioUnit: return root / "Library/Audio/Plug-Ins/Components/Alpha.component";
    default: return root / "Library/Audio/Plug-Ins/CLAP/Alpha.clap";
    }
}

/// The plug-in Alpha in `formats`: bundles that say nothing of what Alpha is.
void writeAlpha(const fs::path& root, const std::set<PluginFormat>& formats) {
    for (const PluginFormat format : formats) {
        // Identifier and name are the same in every format, which lets the scan join the bundles
        // into one product.
        test::writeFile(alphaPath(root, format) / "Contents/Info.plist", bundlePlist("com.acme.alpha", "Alpha"));
        test::writeFile(alphaPath(root, format) / "Contents/MacOS/Alpha", intelExecutable());
    }
}

// A library with Alpha in three formats, on an Intel machine to suit its Intel executables. The
// bundles are written but not yet scanned, so a test begins with scanAndWait().
class CleanupRemovalTest : public ::testing::Test {
protected:
    CleanupRemovalTest()
        : library(held.scanner(), [](LibraryDependencies& d) { d.machine = [] { return CPUArch::x86_64; }; }) {
        // Comes after the library is built, because the root belongs to the library's context.
        writeAlpha(root(), {PluginFormat::vst3, PluginFormat::audioUnit, PluginFormat::clap});
    }

    ~CleanupRemovalTest() override { held.hold(false); } // a store never waits for a held scan at its end

    fs::path root() const { return library.context().systemRoot; }
    fs::path trash() const { return fs::path(library.context().home) / ".local/share/Trash"; }

    CleanupDependencies dependencies(std::shared_ptr<PrivilegedRunner> runner) {
        // Starts from the live dependencies and replaces only what would reach out of the test:
        // the running hosts, the Trash and the administrator runner.
        CleanupDependencies d = CleanupDependencies::live(library.store());
        // Whatever music program happens to run on the test machine must not influence the
        // cleanup.
        d.runningHosts = [] { return std::vector<std::string>{}; };
        d.engine = [this, runner](const PathContext& context) {
            // No signature checker is given, as a removal moves bundles and makes no copies to be
            // verified.
            return std::make_unique<UninstallEngine>(context, std::make_shared<SystemTrash>(trash().string()), runner,
                                                     nullptr);
        };
        return d;
    }

    // Stands before the library, whose scanner waits on it. Members are destroyed in reverse
    // order, so it also outlives the library.
    HeldScan held;
    test::TestLibrary library;
};

// The removal has two ends: the phase is finished when the files have moved, and the completion
// comes when the library has caught up. The held scan pulls the two apart so that each can be
// seen.
TEST_F(CleanupRemovalTest, KeepingVST3MovesTheOtherFormatsToTheTrashAndSeesThemGoneAfterARunningScan) {
    ASSERT_TRUE(library.scanAndWait());
    LibraryStore& store = library.store();
    ASSERT_EQ(store.products().size(), 1u);
    ASSERT_EQ(store.products().front().instances.size(), 3u);

    CleanupSession session(store, dependencies(std::make_shared<OsascriptRunner>(false)));
    session.setKeptFormats({PluginFormat::vst3});
    session.review();
    ASSERT_EQ(session.candidates().size(), 1u);
    EXPECT_EQ(session.chosen(), std::set<std::string>{store.products().front().id}); // ready, so chosen
    // Of the three files the VST3 is kept, which leaves the Audio Unit and the CLAP.
    ASSERT_EQ(session.chosenPaths().size(), 2u);
    EXPECT_FALSE(session.needsPassword());

    // A scan that has read the folders before the removal is still running when the removal ends.
    held.hold(true);
    // Started after the hold is set, so that its result is sure to be kept back.
    store.scan();
    ASSERT_TRUE(store.isScanning());
    bool done = false;
    session.run([&] { done = true; });
    EXPECT_EQ(session.phase(), CleanupSession::Phase::running());
    ASSERT_TRUE(
        test::waitFor([&] { return session.phase().is == CleanupSession::Phase::Case::finished; }, test::patienceMs));
    // The files are gone, but the only scan so far still lists them; reporting the end now would
    // show the old library.
    EXPECT_FALSE(done);
    held.hold(false);
    ASSERT_TRUE(test::waitFor([&] { return done; }, test::patienceMs));

    // Only the VST3 is left, and the library knows it.
    ASSERT_EQ(store.products().size(), 1u);
    // The held result still had three files. Seeing one here means that a scan made after the
    // removal had the last word.
    ASSERT_EQ(store.products().front().instances.size(), 1u);
    EXPECT_EQ(store.products().front().instances.front().format, PluginFormat::vst3);
    for (const char* name : {"Alpha.component", "Alpha.clap"}) {
        EXPECT_TRUE(fs::exists(trash() / "files" / name)) << name;
        // The freedesktop Trash keeps a description beside each file, and a file without one could
        // not be put back by the desktop.
        EXPECT_TRUE(fs::exists(trash() / "info" / (std::string(name) + ".trashinfo"))) << name;
    }
    EXPECT_TRUE(fs::exists(root() / "Library/Audio/Plug-Ins/VST3/Alpha.vst3"));
    EXPECT_FALSE(fs::exists(root() / "Library/Audio/Plug-Ins/Components/Alpha.component"));
    EXPECT_FALSE(fs::exists(root() / "Library/Audio/Plug-Ins/CLAP/Alpha.clap"));

    // Loaded by a separate store from the history file, so this checks what was written and not
    // what the session remembers.
    const std::vector<HistoryRecord> history = HistoryStore(store.dependencies().context).load();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.front().title, "Format Cleanup: kept VST3");
    EXPECT_EQ(history.front().items.size(), 2u);
    const auto& report = session.phase().report;
    ASSERT_TRUE(report && report->record);
    // The report, the file on disk and the library's own list have to agree on the same record.
    EXPECT_EQ(*report->record, history.front());
    EXPECT_TRUE(report->failures.empty());
    EXPECT_EQ(store.history(), history);
}

// The CLAP needs no administrator, but it has to stay as well when the password step fails, so
// that the notice that nothing was moved is true.
TEST_F(CleanupRemovalTest, AFailedAdministratorStepReturnsToTheReviewWithItsNotice) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the plug-in to another user";
    ASSERT_TRUE(library.scanAndWait());
    // An Audio Unit of another user: only the administrator script can move it.
    const fs::path component = root() / "Library/Audio/Plug-Ins/Components/Alpha.component";
    // Done after the scan: the library knows the bundle as before, and only the attempt to move it
    // meets the foreign owner.
    ASSERT_EQ(::lchown(component.c_str(), 65534, 65534), 0);
    int scans = 0;
    // Connected after the first scan, so the count begins at zero and any change would come from
    // the failed removal.
    QObject::connect(&library.store(), &LibraryStore::isScanningChanged, [&] { scans += 1; });

    const struct {
        PrivilegedError error;
        const char* notice;
    } cases[] = {
        {PrivilegedError::cancelled(), "Password cancelled: nothing was moved."},
        {PrivilegedError::failed("mv: cannot move"), "The operation failed and no files were moved. mv: cannot move"},
    };
    for (const auto& c : cases) {
        CleanupSession session(library.store(), dependencies(std::make_shared<FailingRunner>(c.error)));
        session.setKeptFormats({PluginFormat::vst3});
        session.review();
        const std::set<std::string> chosen = session.chosen();
        ASSERT_EQ(chosen.size(), 1u);
        // Left over from an earlier action; run() has to clear it at once, before its own outcome
        // is known.
        session.setNotice("old");
        // Attached after the review, so it counts two changes only: to running and back to
        // reviewing.
        QSignalSpy phases(&session, &CleanupSession::phaseChanged);
        bool done = false;
        session.run([&] { done = true; });
        EXPECT_EQ(session.notice(), std::nullopt);
        ASSERT_TRUE(test::waitFor([&] { return done; }, test::patienceMs));
        EXPECT_EQ(session.phase(), CleanupSession::Phase::reviewing());
        EXPECT_EQ(session.notice(), c.notice);
        EXPECT_EQ(phases.count(), 2);
        EXPECT_EQ(session.chosen(), chosen);
        EXPECT_EQ(session.candidates().size(), 1u);
        EXPECT_TRUE(fs::exists(component));
        EXPECT_TRUE(fs::exists(root() / "Library/Audio/Plug-Ins/CLAP/Alpha.clap"));
        EXPECT_EQ(scans, 0);
    }
}

// The kinds of a product may rest on the answer of a single file. When the cleanup takes that file
// away, its answer passes to the kept files, and a restore removes those copies again. Each case
// has a library of its own, hence no fixture.
TEST(CleanupRemovalKindsTest, TheKeptFormatsKeepTheKindsOfTheFileThatAnsweredAndTheRestoreTakesThemBack) {
    using F = PluginFormat;
    using K = PluginKind;
    // In the first case the CLAP answered effect and goes, so the VST3 takes the answer and the
    // count of effects stays at 1. In the third the VST3 itself answered and stays, so no file
    // takes anything. In the last there are no kinds to pass on, and Alpha remains unknown.
    const struct Case {
        const char* name;
        std::set<F> before;
        F answered;                       ///< the file asked for the kinds
        std::optional<std::set<K>> kinds; ///< what it answered
        std::set<F> kept;
        std::set<F> taking;      ///< the kept files that take its answer
        std::map<K, int> counts; ///< the sidebar's counts of the kinds, after the cleanup and its restore
    } cases[] = {
        {"the answered CLAP goes",
         {F::vst3, F::clap},
         F::clap,
         std::set{K::effect},
         {F::vst3},
         {F::vst3},
         {{K::effect, 1}, {K::unknown, 0}}},
        {"two formats stay",
         {F::vst3, F::audioUnit, F::clap},
         F::clap,
         std::set{K::instrument},
         {F::vst3, F::audioUnit},
         {F::vst3, F::audioUnit},
         {{K::instrument, 1}, {K::unknown, 0}}},
        {"the answered VST3 stays",
         {F::vst3, F::clap},
         F::vst3,
         std::set{K::effect},
         {F::vst3},
         {},
         {{K::effect, 1}, {K::unknown, 0}}},
        {"an answer without kinds goes",
         {F::vst3, F::clap},
         F::clap,
         std::nullopt,
         {F::vst3},
         {},
         {{K::effect, 0}, {K::unknown, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestLibrary library(LibraryDependencies::live().scanner,
                                  [](LibraryDependencies& d) { d.machine = [] { return CPUArch::x86_64; }; });
        LibraryStore& store = library.store();
        const fs::path root = library.context().systemRoot;
        const fs::path trash = fs::path(library.context().home) / ".local/share/Trash";
        writeAlpha(root, c.before);
        ASSERT_TRUE(library.scanAndWait());
        ASSERT_EQ(store.products().size(), 1u);
        // Alpha counts once as a product, however many formats it has, and nothing on disk tells
        // its kind yet.
        ASSERT_EQ(store.count(K::unknown), 1);

        // The one file asked answered, for the file as it is.
        const std::string asked = alphaPath(root, c.answered).string();
        ProbeResult answer;
        answer.outcome = ProbeResult::Outcome::noEditor;
        answer.date = Dates::fromSeconds(1'770'000'000);
        answer.kinds = c.kinds;
        // The answer needs the date the library has for this very file; otherwise it would not be
        // current.
        for (const PluginInstance& instance : store.products().front().instances)
            if (instance.path == asked) answer.fileDate = instance.modified;
        ASSERT_TRUE(answer.fileDate);
        ASSERT_TRUE(store.answerStore().save({{asked, answer}}));
        // The answer was saved behind the library's back, and this scan makes the library take it
        // in.
        ASSERT_TRUE(library.scanAndWait());
        // Kept as the state to which the restore has to return.
        const ProbeStore::Results answered = store.answers();
        // Asks only for the kinds the case names, so the result can be compared with its expected
        // map directly.
        const auto counted = [&] {
            std::map<K, int> counts;
            for (const auto& [kind, count] : c.counts) counts[kind] = store.count(kind);
            return counts;
        };
        const std::map<K, int> before = counted();

        // Keep the chosen formats.
        CleanupDependencies d = CleanupDependencies::live(store);
        d.runningHosts = [] { return std::vector<std::string>{}; };
        // Has a name of its own because the restore needs the same engine. It copies the path and
        // so depends on no other local.
        const auto engine = [trash](const PathContext& context) {
            return std::make_unique<UninstallEngine>(context, std::make_shared<SystemTrash>(trash.string()),
                                                     std::make_shared<OsascriptRunner>(false), nullptr);
        };
        d.engine = engine;
        CleanupSession session(store, d);
        session.setKeptFormats(c.kept);
        session.review();
        ASSERT_EQ(session.candidates().size(), 1u);
        // Chosen by hand, so the case does not depend on what the review selects by itself.
        session.setChosen({store.products().front().id});
        bool done = false;
        session.run([&] { done = true; });
        ASSERT_TRUE(test::waitFor([&] { return done; }));
        ASSERT_EQ(store.products().size(), 1u);
        ASSERT_EQ(store.products().front().instances.size(), c.kept.size());

        EXPECT_EQ(counted(), c.counts);
        std::set<F> taking;
        for (const PluginInstance& instance : store.products().front().instances) {
            const auto copy = store.answers().find(instance.path);
            // The file that was asked owns its answer and does not count as taking it; a kept file
            // without an answer is passed over too.
            if (instance.path == asked || copy == store.answers().end()) continue;
            taking.insert(instance.format);
            EXPECT_EQ(copy->second.kinds, c.kinds);
            // Without kinds in the answer there is nothing to compare, and reading the empty
            // optional would be undefined.
            if (c.kinds) {
                EXPECT_EQ(instance.kinds, *c.kinds);
            }
            // The copied answer has to fit the date of the file that took it, not of the file that
            // was asked, or it would count as stale.
            EXPECT_TRUE(copy->second.isCurrent(instance));
        }
        EXPECT_EQ(taking, c.taking);
        // On disk, for the scans and the runs to come.
        EXPECT_EQ(ProbeStore::kinds(library.context()).load(), store.answers());

        // The restore puts everything back as it was.
        HistorySession history(store, engine);
        const std::vector<HistoryRecord> records = HistoryStore(library.context()).load();
        ASSERT_EQ(records.size(), 1u);
        bool restored = false;
        history.restore(records.front(), [&] { restored = true; });
        // Waits for the completion and for the scanning to end, so that the counts below are not
        // read from the library in between.
        ASSERT_TRUE(test::waitFor([&] { return restored && !store.isScanning(); }));
        ASSERT_TRUE(test::waitFor([&] {
            return store.products().size() == 1 && store.products().front().instances.size() == c.before.size();
        }));
        EXPECT_EQ(counted(), before);
        // The same counts as after the cleanup: neither step may change what the sidebar shows.
        EXPECT_EQ(counted(), c.counts);
        // Equality of the whole map shows that the copies made for the kept files are gone and
        // that the asked file has its answer back.
        EXPECT_EQ(store.answers(), answered);
        EXPECT_EQ(ProbeStore::kinds(library.context()).load(), answered);
    }
}

} // namespace
} // namespace morvanel
