// Loading the installer receipts of a synthetic machine, built like the scan benchmark's library: one receipt for
// every eight plug-ins, each with a small XML property list and a bill of materials listing the plug-ins' bundles,
// their inner files and the parent folders. Reports wall time ("Time") and the processor time of all threads
// ("CPU"), per load, beside reading the same files' bytes alone; then the cost of asking the index for the owners
// of every plug-in.

#include "MorvanelCore/Catalogue/ReceiptIndex.h"
#include "MorvanelCore/Support/ConcurrentMap.h"

#include "Support/SyntheticReceipt.h"
#include "TestSupport/TestSupport.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace morvanel;
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::pair<const char*, const char*>, 5> kFormats{{
    {"Library/Audio/Plug-Ins/VST3", "vst3"},
    {"Library/Audio/Plug-Ins/Components", "component"},
    {"Library/Audio/Plug-Ins/CLAP", "clap"},
    {"Library/Audio/Plug-Ins/VST", "vst"},
    {"Library/Application Support/Avid/Audio/Plug-Ins", "aaxplugin"},
}};

/// `receipts` receipts (and their bills of materials) in a fresh root, with the plug-in paths they list.
struct Machine {
    test::TempDir dir;
    PathContext context{(dir / "root").string(), (dir / "home").string()};
    std::vector<std::string> plugins; ///< absolute paths of the plug-ins the receipts list

    explicit Machine(int receipts) {
        const fs::path folder = context.receiptsDirectory();
        for (int r = 0; r < receipts; ++r) {
            std::vector<std::string> paths;
            for (int i = r * 8; i < r * 8 + 8; ++i) {
                if (i % 4 == 3) continue; // a plug-in in the home folder: no receipt lists it
                const auto& [formatFolder, extension] = kFormats[i % kFormats.size()];
                const std::string name = fmt::format("Product {}", i / 5);
                std::string relative = formatFolder;
                if (i % 2) relative += fmt::format("/Vendor {}", i / 15);
                relative += fmt::format("/{}.{}", name, extension);
                for (const char* inner : {"", "/Contents", "/Contents/Info.plist", "/Contents/PkgInfo",
                                          "/Contents/MacOS", "/Contents/Resources"})
                    paths.push_back(relative + inner);
                paths.push_back(relative + "/Contents/MacOS/" + name);
                plugins.push_back(context.systemRoot + "/" + relative);
            }
            bench::writeSyntheticReceipt(folder, r, paths);
        }
    }
};

Machine& machine(int receipts) {
    static std::map<int, std::unique_ptr<Machine>> built;
    auto& slot = built[receipts];
    if (!slot) slot = std::make_unique<Machine>(receipts);
    return *slot;
}

void BM_LoadReceipts(benchmark::State& state) {
    const Machine& m = machine(static_cast<int>(state.range(0)));
    size_t paths = 0;
    for (auto _ : state) {
        const ReceiptIndex index = ReceiptIndex::load(m.context);
        paths = 0;
        for (const Receipt& receipt : index.receipts()) paths += receipt.paths.size();
        benchmark::DoNotOptimize(paths);
    }
    state.counters["paths"] = static_cast<double>(paths);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadReceipts)->Arg(500)->Arg(2500)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

/// The bytes alone, for comparison: every receipt and bill of materials read whole, on as many threads as the
/// load uses, into a buffer per file.
void BM_ReadReceiptBytes(benchmark::State& state) {
    const Machine& m = machine(static_cast<int>(state.range(0)));
    const std::string folder = m.context.receiptsDirectory();
    size_t total = 0;
    for (auto _ : state) {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(folder.c_str())) {
            while (const dirent* entry = ::readdir(dir))
                if (entry->d_name[0] != '.') names.push_back(folder + "/" + entry->d_name);
            ::closedir(dir);
        }
        const auto sizes = ConcurrentMap::run(names, nullptr, [](const std::string& path) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return size_t(0);
            std::string bytes(64u << 10, '\0');
            size_t got = 0;
            for (ssize_t n; (n = ::read(fd, bytes.data(), bytes.size())) > 0;) got += size_t(n);
            ::close(fd);
            return got;
        });
        total = 0;
        for (size_t size : sizes) total += size;
        benchmark::DoNotOptimize(total);
    }
    state.counters["bytes"] = static_cast<double>(total);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadReceiptBytes)
    ->Arg(500)
    ->Arg(2500)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_OwnersOfEveryPlugin(benchmark::State& state) {
    const Machine& m = machine(static_cast<int>(state.range(0)));
    const ReceiptIndex index = ReceiptIndex::load(m.context);
    for (auto _ : state)
        for (const std::string& path : m.plugins) benchmark::DoNotOptimize(index.owners(path));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(m.plugins.size()));
}
BENCHMARK(BM_OwnersOfEveryPlugin)->Arg(2500)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
