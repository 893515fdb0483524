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
// store reads its file first; a temporary file of a write under way (here the folder held as every writer holds it,
// which another process writing does) is never taken, nor anything only like one.
TEST(StoreFile, EveryStoreSweepsWhatItsInterruptedWritesLeftWhenItWrites) {
    struct Case {
        const char* store;
        std::function<std::string(const PathContext&)> file;
        std::function<void(const PathContext&)> write;
    };
    const std::vector<Case> cases = {
        {"history", [](const PathContext& c) { return HistoryStore(c).file; },
         [](const PathContext& c) {
             HistoryStore(c).upsert(HistoryRecord{UUID::random(), Dates::fromSeconds(1740821400), "Synth", {}});
         }},
        {"audio setup", [](const PathContext& c) { return AudioConfigStore(c).file; },
         [](const PathContext& c) {
             AudioConfigStore(c).save(AudioConfig{std::nullopt, AudioConfig::allMidiSources});
         }},
        {"probes", [](const PathContext& c) { return ProbeStore::probes(c).file; },
         [](const PathContext& c) { ASSERT_TRUE(ProbeStore::probes(c).save(someResults())); }},
        {"kinds, written beside other copies", [](const PathContext& c) { return ProbeStore::kinds(c).file; },
         [](const PathContext& c) {
             ProbeStore::Results results = someResults();
             ProbeStore::Sharing sharing;
             std::optional<StoreFile::Seen> seen;
             ASSERT_TRUE(ProbeStore::kinds(c).save(results, sharing, nullptr, &seen));
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.store);
        test::TempDir dir;
        const PathContext context((dir / "root").string(), (dir / "home").string());
        const fs::path file = row.file(context);
        const fs::path folder = file.parent_path();
        fs::create_directories(folder);
        const std::string name = file.filename().string();
        const std::vector<std::string> left = {"." + name + ".Ab12Cd", "." + name + ".x9Y8z7"};
        const std::vector<std::string> others = {"." + name + ".Ab12C", "." + name + ".Ab12Cd.bak",
                                                 ".other.json.Ab12Cd", name + ".Ab12Cd"};
        for (const auto& n : left) test::writeFile(folder / n, "cut short");
        for (const auto& n : others) test::writeFile(folder / n, "not a write of it");

        {
            const int held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(held, 0);
            ASSERT_EQ(::flock(held, LOCK_SH), 0);
            row.write(context);
            ::close(held);
        }
        for (const auto& n : left) EXPECT_TRUE(fs::exists(folder / n)) << n;

        row.write(context);
        for (const auto& n : left) EXPECT_FALSE(fs::exists(folder / n)) << n;
        for (const auto& n : others) EXPECT_TRUE(fs::exists(folder / n)) << n;
        EXPECT_TRUE(fs::is_regular_file(file));
    }
}
