#include "Morvanel/Model/Library/StoreWriter.h"

#include "Morvanel/Model/Library/LibraryStore.h"
#include "TestSupport/FakeProbes.h"
#include "TestSupport/FileCallTrap.h"
#include "TestSupport/LibraryFixtures.h"
#include "TestSupport/TestSupport.h"

#include "MorvanelCore/Platform/PathContext.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace morvanel {
namespace {

using test::file;
using test::kindAnswer;
using test::product;

// The writer takes the map only on the main thread's turn: changes made in one turn are one write of the last map.
TEST(StoreWriterTest, ChangesOfOneTurnMakeOneWriteAndTheEndAndTheQuitWriteWhatIsLeft) {
    test::TempDir home;
    const ProbeStore store(PathContext((home / "root").string(), home.path().string()), "kinds");
    ProbeStore::Results map;
    auto writer = std::make_unique<StoreWriter>(store, [&] { return map; });
    for (int i = 0; i < 100; ++i) {
        map["/L/F" + std::to_string(i) + ".vst"] = kindAnswer(std::set{PluginKind::effect});
        writer->changed();
    }
    EXPECT_EQ(writer->writes(), 0);
    // No end of work, no quit: the changes reach the file by themselves.
    ASSERT_TRUE(test::waitFor([&] { return writer->writes() > 0; }));
    EXPECT_EQ(writer->writes(), 1);
    EXPECT_EQ(store.load().size(), 100u);

    // The end of a piece of work: on disk when `flush` returns; nothing to write, nothing written.
    map["/L/Last.vst"] = kindAnswer(std::nullopt);
    writer->changed();
    writer->flush();
    EXPECT_EQ(store.load().size(), 101u);
    writer->flush();
    EXPECT_EQ(writer->writes(), 2);

    // Quitting writes a change that has not had its turn yet.
    map.erase("/L/F0.vst");
    writer->changed();
    writer.reset();
    EXPECT_EQ(store.load().size(), 100u);
}

// A write that fails stays due: the worker tries it again an interval later by itself, and a flush or the quit tries
// it at once. The file cannot be written while a folder stands in its place (as root too); once the folder is gone,
// the next try writes the latest map.
TEST(StoreWriterTest, AWriteThatFailedIsTriedAgainAfterAnIntervalAndAtTheQuit) {
    for (const bool quits : {false, true}) {
        SCOPED_TRACE(quits ? "tried again at the quit" : "tried again after an interval");
        test::TempDir home;
        const ProbeStore store(PathContext((home / "root").string(), home.path().string()), "probes");
        std::filesystem::create_directories(store.file);
        ProbeStore::Results map{{"/L/A.vst", kindAnswer(std::set{PluginKind::effect})}};
        // Waiting at the quit: the interval is too long to come in between.
        auto writer = std::make_unique<StoreWriter>(
            store, [&] { return map; }, quits ? std::chrono::hours(1) : std::chrono::milliseconds(50));
        writer->changed();
        writer->flush();
        EXPECT_EQ(writer->writes(), 1);
        EXPECT_TRUE(writer->unwritten());
        EXPECT_TRUE(std::filesystem::is_directory(store.file));

        std::filesystem::remove(store.file);
        if (quits) {
            writer.reset();
        } else {
            ASSERT_TRUE(test::waitFor([&] { return !writer->unwritten(); }));
            EXPECT_GE(writer->writes(), 2);
        }
        EXPECT_EQ(store.load(), map);
        // The failed tries left no temporary file behind: only the file and the lock of its writers are there.
        std::set<std::string> entries;
        for (const auto& entry : std::filesystem::directory_iterator(home / "Library/Application Support/Morvanel"))
            entries.insert(entry.path().filename().string());
        EXPECT_EQ(entries, (std::set<std::string>{"probes.json", "probes.json.lock"}));
    }
}

// A recognition that ends has every answer on disk when it says so; one cut short by the application's end loses
// no answer it received.
TEST(StoreWriterTest, KindAnswersAreOnDiskAtTheEndOfARecognitionAndOnQuit) {
    test::TempDir home;
    test::FakeProbes fakes;
    const auto makeStore = [&](const std::string& name, const std::vector<std::string>& files) {
        LibraryDependencies d = LibraryDependencies::live();
        d.context = PathContext((home / "root").string(), (home / name).string());
        d.probeRunner = fakes.runner();
        d.machine = [] { return CPUArch::x86_64; };
        d.hostPath = [] { return std::string("/host"); };
        auto store = std::make_unique<LibraryStore>(d);
        std::vector<PluginProduct> products;
        for (const std::string& f : files)
            products.push_back(product(f, "V", {file("/L/" + f + ".vst", PluginFormat::vst2)}));
        store->setProducts(std::move(products));
        return store;
    };

    // Every query answers at once.
    fakes.onRun = [&](size_t index) { fakes.runs[index]->finish(kindAnswer(std::set{PluginKind::effect})); };
    auto ending = makeStore("ending", {"A", "B"});
    ending->recognizeKinds();
    ASSERT_TRUE(test::waitFor([&] { return !ending->recognition(); }));
    EXPECT_EQ(ending->answerStore().load().size(), 2u);

    // The first two answer at once, the third never: the application quits while it runs.
    fakes.runs.clear();
    fakes.onRun = [&](size_t index) {
        if (index < 2) fakes.runs[index]->finish(kindAnswer(std::set{PluginKind::instrument}));
    };
    auto quitting = makeStore("quitting", {"C", "D", "E"});
    quitting->recognizeKinds();
    ASSERT_TRUE(test::waitFor([&] { return fakes.runs.size() == 3; }));
    EXPECT_EQ(quitting->answers().size(), 2u);
    const ProbeStore answers = quitting->answerStore();
    quitting.reset();
    EXPECT_EQ(answers.load().size(), 2u);
}

// Answers whose write failed are not lost to a scan: the file does not hold them, so the scan keeps them in memory
// (and in the products) instead of reading the file, and the quit writes them once the file can be written.
TEST(StoreWriterTest, AScanKeepsAnswersWhoseWriteFailedAndTheQuitWritesThem) {
    test::TempDir home;
    test::FakeProbes fakes;
    fakes.onRun = [&](size_t index) { fakes.runs[index]->finish(kindAnswer(std::set{PluginKind::instrument})); };
    const PluginProduct synth = product("Synth", "V", {file("/L/Synth.vst", PluginFormat::vst2)});
    LibraryDependencies d = LibraryDependencies::live();
    d.context = PathContext((home / "root").string(), home.path().string());
    d.probeRunner = fakes.runner();
    d.scanner = test::TestLibrary::giving({synth});
    d.machine = [] { return CPUArch::x86_64; };
    d.hostPath = [] { return std::string("/host"); };
    auto store = std::make_unique<LibraryStore>(d);
    const ProbeStore answers = store->answerStore();
    std::filesystem::create_directories(answers.file);
    store->setProducts({synth});

    store->recognizeKinds();
    ASSERT_TRUE(test::waitFor([&] { return !store->recognition(); }));
    ASSERT_TRUE(std::filesystem::is_directory(answers.file));
    bool scanned = false;
    store->scan([&] { scanned = true; });
    ASSERT_TRUE(test::waitFor([&] { return scanned; }));
    EXPECT_EQ(store->answers().size(), 1u);
    EXPECT_EQ(store->count(PluginKind::instrument), 1);

    std::filesystem::remove(answers.file);
    store.reset();
    EXPECT_EQ(answers.load().size(), 1u);
}

/// A result of a test made `seconds` after a fixed moment.
ProbeResult madeAt(int seconds) {
    ProbeResult r = test::result(ProbeResult::Outcome::opened);
    r.date = Dates::fromSeconds(1'700'000'000 + seconds);
    return r;
}

/// Two copies of the application on one home: each has its map and its writer of the same file.
struct TwoCopies {
    test::TempDir home;
    ProbeStore store;
    ProbeStore::Results a, b;
    StoreWriter writerA, writerB;

    explicit TwoCopies(const char* name)
        : store(PathContext((home / "root").string(), home.path().string()), name),
          writerA(store, [this] { return a; }), writerB(store, [this] { return b; }) {}
    void writeA() {
        writerA.changed();
        writerA.flush();
    }
    void writeB() {
        writerB.changed();
        writerB.flush();
    }
};

// Each copy writes the map it has; a write keeps what the other copy wrote since this one last saw the file, for
// results and kind answers alike, and of two results of one path the later one stays, whichever copy writes last.
TEST(StoreWriterTest, TwoCopiesWritingOneFileKeepEachOthersResultsTheLaterOfAPathStaying) {
    for (const char* name : {"probes", "kinds"}) {
        SCOPED_TRACE(name);
        TwoCopies copies(name);
        ASSERT_TRUE(copies.store.save({{"/L/Old.vst", madeAt(0)}}));
        copies.a = *copies.writerA.load();
        copies.b = *copies.writerB.load();

        copies.a["/L/A.vst"] = madeAt(10);
        copies.writeA();
        copies.b["/L/B.vst"] = madeAt(20);
        copies.writeB();
        const ProbeStore::Results both = {
            {"/L/Old.vst", madeAt(0)}, {"/L/A.vst", madeAt(10)}, {"/L/B.vst", madeAt(20)}};
        EXPECT_EQ(copies.store.load(), both);

        // B tests A's plug-in again; A's next write keeps B's later result over its own, and so does A's write after
        // that, which finds the file as it left it.
        copies.b["/L/A.vst"] = madeAt(30);
        copies.writeB();
        copies.a["/L/C.vst"] = madeAt(40);
        copies.writeA();
        copies.a["/L/D.vst"] = madeAt(50);
        copies.writeA();
        ProbeStore::Results all = both;
        all["/L/A.vst"] = madeAt(30);
        all["/L/C.vst"] = madeAt(40);
        all["/L/D.vst"] = madeAt(50);
        EXPECT_EQ(copies.store.load(), all);

        // A tests it once more: its result is now the later one.
        copies.a["/L/A.vst"] = madeAt(60);
        copies.writeA();
        copies.b["/L/E.vst"] = madeAt(70);
        copies.writeB();
        all["/L/A.vst"] = madeAt(60);
        all["/L/E.vst"] = madeAt(70);
        EXPECT_EQ(copies.store.load(), all);
    }
}

// A result that a copy removed stays out of its writes, also one it had added itself since it loaded the file, while
// a copy that still has it keeps writing it: the file cannot tell a result the other copy removed from one it never
// had, and a result is never dropped for that. A copy that writes before it ever loaded the file (a test before the
// first scan) keeps all the file holds.
TEST(StoreWriterTest, ACopyKeepsOutOnlyWhatItRemovedAndOneThatNeverLoadedKeepsTheFile) {
    TwoCopies copies("probes");
    ASSERT_TRUE(copies.store.save({{"/L/X.vst", madeAt(0)}, {"/L/Y.vst", madeAt(1)}}));
    copies.a = *copies.writerA.load();
    copies.b = *copies.writerB.load();

    copies.a.erase("/L/X.vst");
    copies.a["/L/Added.vst"] = madeAt(5);
    copies.writeA();
    copies.b["/L/Z.vst"] = madeAt(10);
    copies.writeB();
    EXPECT_EQ(
        copies.store.load(),
        (ProbeStore::Results{
            {"/L/Added.vst", madeAt(5)}, {"/L/X.vst", madeAt(0)}, {"/L/Y.vst", madeAt(1)}, {"/L/Z.vst", madeAt(10)}}));
    copies.a.erase("/L/Added.vst");
    copies.a["/L/W.vst"] = madeAt(20);
    copies.writeA();
    EXPECT_EQ(copies.store.load(),
              (ProbeStore::Results{{"/L/W.vst", madeAt(20)}, {"/L/Y.vst", madeAt(1)}, {"/L/Z.vst", madeAt(10)}}));

    ProbeStore::Results fresh = {{"/L/V.vst", madeAt(30)}};
    {
        StoreWriter unloaded(copies.store, [&] { return fresh; });
        unloaded.changed();
    }
    EXPECT_EQ(
        copies.store.load(),
        (ProbeStore::Results{
            {"/L/V.vst", madeAt(30)}, {"/L/W.vst", madeAt(20)}, {"/L/Y.vst", madeAt(1)}, {"/L/Z.vst", madeAt(10)}}));
}

// A call on a results file that fails for a moment (an input/output error, a full table of open files), in a copy that
// shares the file with another: at the start, when it merges the other copy's save, or when it writes. The file is
// never taken for damaged nor written over without what it holds; a write that cannot go through stays due and goes
// through at the next try, and every result of both copies ends up in the file.
TEST(StoreWriterTest, ACallThatFailsForAMomentSetsNothingAsideAndLosesNoResult) {
    using Call = test::FileCallTrap::Call;
    enum class At { load, merge, write };
    enum class Target { file, lock, folder };
    struct Row {
        const char* what;
        At at;
        Target target;
        Call call;
        int error;
    };
    const std::vector<Row> rows = {
        {"the load at the start cannot open the file", At::load, Target::file, Call::open, EMFILE},
        {"the load at the start cannot read the file", At::load, Target::file, Call::read, EIO},
        {"the merge with the other copy's save cannot open the file", At::merge, Target::file, Call::open, EMFILE},
        {"the merge with the other copy's save cannot read the file", At::merge, Target::file, Call::read, EIO},
        {"the write cannot open the lock file", At::write, Target::lock, Call::open, EMFILE},
        {"the write cannot open the folder to lock it", At::write, Target::folder, Call::open, EMFILE},
    };
    for (const char* name : {"probes", "kinds"}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(name) + ": " + row.what);
            TwoCopies copies(name);
            const std::filesystem::path file = copies.store.file;
            ProbeStore::Results all;
            for (int i = 0; i < 100; ++i) all["/L/Old " + std::to_string(i) + ".vst"] = madeAt(i);
            ASSERT_TRUE(copies.store.save(all));
            const std::string target = row.target == Target::file ? file.filename().string()
                                       : row.target == Target::lock
                                           ? std::filesystem::path(StoreFile::lockFile(file)).filename().string()
                                           : file.parent_path().filename().string();
            const auto failOnce = [&] { test::FileCallTrap::failOnce(row.call, target, row.error); };

            if (row.at == At::load) {
                failOnce();
                EXPECT_FALSE(copies.writerA.load()); // the copy keeps its map
                EXPECT_TRUE(test::FileCallTrap::failed(row.call));
            } else {
                copies.a = *copies.writerA.load();
            }
            if (row.at == At::merge) {
                copies.b = *copies.writerB.load();
                for (int i = 0; i < 10; ++i) copies.b["/L/B " + std::to_string(i) + ".vst"] = madeAt(200 + i);
                copies.writeB();
                all.insert(copies.b.begin(), copies.b.end());
            }
            const ProbeStore::Results before = copies.store.load();
            copies.a["/L/A.vst"] = madeAt(300);
            all["/L/A.vst"] = madeAt(300);
            if (row.at != At::load) {
                failOnce();
                copies.writeA();
                EXPECT_TRUE(test::FileCallTrap::failed(row.call));
                // The write failed and changed nothing, or (a flush tries a failed map again at once) went through
                // whole on its next try.
                const ProbeStore::Results now = copies.store.load();
                EXPECT_TRUE(now == before || now == all);
            }
            copies.writeA(); // the next try, if it is still due
            EXPECT_FALSE(copies.writerA.unwritten());
            EXPECT_EQ(copies.store.load(), all);
            // Nothing set aside, no temporary file left.
            const std::set<std::filesystem::path> expected = {
                file.filename(), std::filesystem::path(StoreFile::lockFile(file)).filename()};
            for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
                EXPECT_TRUE(expected.count(entry.path().filename())) << entry.path();
        }
    }
}

} // namespace
} // namespace morvanel
