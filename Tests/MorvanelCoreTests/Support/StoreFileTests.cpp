#include "MorvanelCore/Platform/PathContext.h"
#include "MorvanelCore/Removal/HistoryStore.h"
#include "MorvanelCore/Support/StoreFile.h"
#include "MorvanelCore/Testing/AudioConfigStore.h"
#include "MorvanelCore/Testing/ProbeStore.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/file.h>
#include <unistd.h>

using namespace morvanel;
namespace fs = std::filesystem;

namespace {

ProbeStore::Results someResults() {
    ProbeResult r;
    r.outcome = ProbeResult::Outcome::opened;
    r.date = Dates::fromSeconds(1740821400);
    return {{"/Library/Audio/Plug-Ins/VST3/A.vst3", r}};
}

} // namespace

// A write killed between its temporary file and the rename leaves the temporary file behind. Every store writes
// through the one atomic writer, which sweeps such files of the file it writes before it writes, whether or not the
// store reads its file then (the results stores, which know their file from their last write, do not); a temporary
// file of a write under way (here the folder held as every writer holds it, which another process writing does) is
// never taken, nor anything only like one.
TEST(StoreFile, EveryStoreSweepsWhatItsInterruptedWritesLeftWhenItWrites) {
    struct Store {
        std::string file;
        std::function<void()> write;
    };
    const auto results = [](ProbeStore store) {
        // Written as the application writes them: merged, and judged by what the last write left.
        auto seen = std::make_shared<std::optional<StoreFile::Seen>>();
        auto sharing = std::make_shared<ProbeStore::Sharing>();
        return Store{store.file, [=] {
                         ProbeStore::Results map = someResults();
                         ASSERT_TRUE(store.save(map, *sharing, nullptr, seen.get()));
                     }};
    };
    const std::vector<std::pair<const char*, std::function<Store(const PathContext&)>>> cases = {
        {"history",
         [](const PathContext& c) {
             const HistoryStore store(c);
             return Store{store.file, [=] {
                              store.upsert(HistoryRecord{UUID::random(), Dates::fromSeconds(1740821400), "Synth", {}});
                          }};
         }},
        {"audio setup",
         [](const PathContext& c) {
             const AudioConfigStore store(c);
             return Store{store.file, [=] { store.save(AudioConfig{std::nullopt, AudioConfig::allMidiSources}); }};
         }},
        {"probes", [&](const PathContext& c) { return results(ProbeStore::probes(c)); }},
        {"kinds", [&](const PathContext& c) { return results(ProbeStore::kinds(c)); }},
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        const Store store = make(PathContext((dir / "root").string(), (dir / "home").string()));
        store.write();
        const fs::path file = store.file;
        const fs::path folder = file.parent_path();
        const std::string base = file.filename().string();
        const std::vector<std::string> left = {"." + base + ".Ab12Cd", "." + base + ".x9Y8z7"};
        const std::vector<std::string> others = {"." + base + ".Ab12C", "." + base + ".Ab12Cd.bak",
                                                 ".other.json.Ab12Cd", base + ".Ab12Cd"};
        for (const auto& n : left) test::writeFile(folder / n, "cut short");
        for (const auto& n : others) test::writeFile(folder / n, "not a write of it");

        {
            const int held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(held, 0);
            ASSERT_EQ(::flock(held, LOCK_SH), 0);
            store.write();
            ::close(held);
        }
        for (const auto& n : left) EXPECT_TRUE(fs::exists(folder / n)) << n;

        store.write();
        for (const auto& n : left) EXPECT_FALSE(fs::exists(folder / n)) << n;
        for (const auto& n : others) EXPECT_TRUE(fs::exists(folder / n)) << n;
        EXPECT_TRUE(fs::is_regular_file(file));
    }
}
