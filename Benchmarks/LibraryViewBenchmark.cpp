// A library of 10,000 products (40,000 files) in the store and the plug-in table, shown on Qt's offscreen
// platform: the time from one user action to the table painted again. Goal: under 50 ms each.
//   search keystroke  the search text grows by one letter (and shrinks again);
//   filter click      one format filter turned on (and off again);
//   sort click        a column header clicked (name, size, version in turn).

#include "Morvanel/Model/App/AppUpdater.h"
#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Views/Table/PluginTable.h"
#include "Morvanel/Views/Table/PluginTableModel.h"
#include "MorvanelCore/Support/NameKey.h"
#include "Support/WindowBenchmarkMain.h"

#include <QApplication>
#include <QHeaderView>
#include <QLocale>

#include <benchmark/benchmark.h>

#include <memory>

namespace morvanel {
namespace {

constexpr int kProducts = 10000;

// Each field follows from the index alone, so every run searches, filters and sorts the same data.
// Product 12, for example, is "Comp 12" by "Vendor 12", version 1.0.
std::vector<PluginProduct> makeLibrary() {
    const char* words[] = {"Synth", "Verb", "Comp", "Delay", "Chorus", "Drum", "Bass", "Pad", "Lead", "Gate"};
    const PluginFormat formats[] = {PluginFormat::vst3, PluginFormat::audioUnit, PluginFormat::clap,
                                    PluginFormat::vst2};
    const ArchClass arches[] = {ArchClass::universal, ArchClass::arm, ArchClass::intel};
    std::vector<PluginProduct> products;
    products.reserve(kProducts);
    for (int i = 0; i < kProducts; ++i) {
        PluginProduct p;
        p.name = std::string(words[i % 10]) + " " + std::to_string(i);
        p.vendor = "Vendor " + std::to_string(i % 400);
        // One file per entry of `formats`; the bound has to match that array's length.
        for (int f = 0; f < 4; ++f) {
            PluginInstance file;
            file.format = formats[f];
            file.path = "/Library/Audio/Plug-Ins/" + std::string(rawValue(formats[f])) + "/" + p.vendor + "/" + p.name +
                        "." + std::string(rawValue(formats[f]));
            file.fileName = p.name;
            file.bundleID = "com.vendor" + std::to_string(i % 400) + "." + std::to_string(i);
            file.version = std::to_string(1 + i % 3) + "." + std::to_string(i % 12);
            // Adding `f` varies the architecture within a product: product 0 gets universal, arm,
            // intel, universal.
            file.archClass = arches[(i + f) % 3];
            file.scope = f == 3 ? InstallScope::user : InstallScope::system;
            // The remainder repeats every 997 products, so sizes tie across the library; the first
            // file of product 0 has size 0.
            file.sizeBytes = 1000 * (i % 997 + f);
            file.modified = Date(std::chrono::seconds(1'600'000'000 + i * 60));
            file.kinds = {i % 3 ? PluginKind::effect : PluginKind::instrument};
            p.instances.push_back(std::move(file));
        }
        // Needs the instances filled in, since the first file's path ends the id, and has to run
        // before `p` is moved from.
        p.id = NameKey::make(p.vendor) + "/" + NameKey::make(p.name) + "/" + p.instances.front().path;
        products.push_back(std::move(p));
    }
    return products;
}

struct Fixture {
    Fixture() : store(dependencies()), table(store, updater, [](std::vector<PluginProduct>) {}) {
        store.setProducts(makeLibrary());
        table.resize(1100, 800);
        table.show();
        // Handles the events that showing the table has queued, so the first timed iteration does
        // not pay for them.
        QApplication::processEvents();
    }
    static LibraryDependencies dependencies() {
        LibraryDependencies d = LibraryDependencies::live();
        d.context = PathContext("/nonexistent-root", "/nonexistent-home");
        return d;
    }
    /// Paints the table's visible rows now, as the next frame would.
    void paint() { table.view()->viewport()->repaint(); }

    // Declaration order matters: `table` is constructed from `store` and `updater`, so both must
    // come before it, and it is destroyed first.
    NoUpdater updater;
    LibraryStore store;
    PluginTable table;
};

Fixture& fixture() {
    // Built on the first call, from inside a benchmark, because widgets need a running application
    // object. All three benchmarks share it, and its setup stays outside their timed loops.
    static Fixture f;
    return f;
}

void SearchKeystroke(benchmark::State& state) {
    Fixture& f = fixture();
    int i = 0;
    for (auto _ : state) {
        // Alternates between the two texts, "synth 1" first, so no iteration sets the text already
        // there.
        f.store.setSearch(i++ % 2 ? "synth 12" : "synth 1");
        f.paint();
    }
    // Counts the rows of the last search, so it must be read before the search is cleared.
    state.counters["rows"] = static_cast<double>(f.table.model()->rows().size());
    f.store.setSearch("");
}

void FilterClick(benchmark::State& state) {
    Fixture& f = fixture();
    int i = 0;
    for (auto _ : state) {
        // Even turns switch the CLAP filter on, odd ones empty the set again. Every product has a
        // CLAP file.
        f.store.setFormats(i++ % 2 ? std::set<PluginFormat>{} : std::set<PluginFormat>{PluginFormat::clap});
        f.paint();
    }
    f.store.clearFilters();
}

void SortClick(benchmark::State& state) {
    Fixture& f = fixture();
    const int columns[] = {PluginTableModel::name, PluginTableModel::size, PluginTableModel::version};
    int i = 0;
    for (auto _ : state) {
        const int column = columns[i++ % 3];
        // The next order derives from the current one, so each click builds on the last, even
        // across runs.
        f.store.setSortOrder(sortOrderAfterClick(f.store.sortOrder(), PluginTableModel::sortColumn(column)));
        f.paint();
    }
}

BENCHMARK(SearchKeystroke)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(FilterClick)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(SortClick)->Unit(benchmark::kMillisecond)->MinTime(2);

} // namespace
} // namespace morvanel

int main(int argc, char** argv) {
    return morvanel::bench::runWindowBenchmarks(argc, argv);
}
