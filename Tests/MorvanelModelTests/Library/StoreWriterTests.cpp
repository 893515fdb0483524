#include "Morvanel/Model/Library/StoreWriter.h"

#include "Morvanel/Model/Library/LibraryStore.h"
#include "TestSupport/FakeProbes.h"
#include "TestSupport/LibraryFixtures.h"
#include "TestSupport/TestSupport.h"

#include "MorvanelCore/Platform/PathContext.h"

#include <gtest/gtest.h>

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
    ASSERT_TRUE(test::waitFor([&] { return store.load().size() == 100; }));
    EXPECT_EQ(writer->writes(), 1);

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

} // namespace
} // namespace morvanel
