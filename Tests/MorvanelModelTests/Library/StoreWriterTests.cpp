#include "Morvanel/Model/Library/StoreWriter.h"

#include "Morvanel/Model/Library/LibraryStore.h"
#include "TestSupport/FakeProbes.h"
#include "TestSupport/LibraryFixtures.h"
#include "TestSupport/TestSupport.h"

#include "MorvanelCore/Platform/PathContext.h"

#include <gtest/gtest.h>

#include <filesystem>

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
        // The failed tries left no temporary file behind.
        size_t entries = 0;
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::directory_iterator(home / "Library/Application Support/Morvanel"))
            ++entries;
        EXPECT_EQ(entries, 1u);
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

} // namespace
} // namespace morvanel
