// A plug-in under an interactive test that opens its editor and then reports far faster than the window can take
// its events: a stand-in host sends "NOTE" lines without pause for 3 s. The library window is shown on Qt's
// offscreen platform, on a library of 1,000 products with the tested one selected, so the inspector and the table
// follow every result. A timer of the window's event loop ticks every millisecond; what is measured is the longest
// gap between two ticks while the flood lasts (from the editor's opening to the test's end), that is, the longest
// time the window could not paint, take a click or a key. Goal: under 50 ms.

#include "Morvanel/Model/App/AppUpdater.h"
#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Views/Window/MainWindow.h"
#include "Support/SyntheticProducts.h"
#include "Support/WindowBenchmarkMain.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace morvanel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kProducts = 1000;
constexpr int kFloodSeconds = 3;

std::vector<PluginProduct> makeLibrary() {
    return bench::syntheticInstruments(kProducts);
}

struct Fixture {
    Fixture() : library(makeLibrary()) {
        const QString script = folder.filePath("host");
        QFile host(script);
        host.open(QIODevice::WriteOnly);
        host.write(("#!/bin/sh\n"
                    "printf 'INSTRUMENT\\nLOADED Flood\\nEDITOR 640 480\\n'\n"
                    "timeout " +
                    std::to_string(kFloodSeconds) +
                    " yes NOTE\n"
                    "printf 'SOUND -6\\n'\n")
                       .c_str());
        host.close();
        host.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        LibraryDependencies d = LibraryDependencies::live();
        const std::string home = folder.path().toStdString();
        d.context = PathContext(home + "/root", home + "/home");
        d.scanner = [this](const PathContext&, const PluginScanner::Progress&) { return ScanResult{library, {}, 0}; };
        d.machine = [] { return CPUArch::x86_64; };
        d.hostPath = [path = script.toStdString()] { return path; };
        d.probeRunner = PluginProbe::run;
        d.activity = {};
        d.audioHardware = {};
        store = std::make_unique<LibraryStore>(d);
        window = std::make_unique<MainWindow>(*store, updater);
        window->show(); // the first scan
        while (store->isScanning() || store->products().empty()) QApplication::processEvents();
        tested = library[kProducts / 2];
        store->setSelection({tested.id});
        QApplication::processEvents();
    }

    QTemporaryDir folder;
    std::vector<PluginProduct> library;
    PluginProduct tested;
    NoUpdater updater;
    std::unique_ptr<LibraryStore> store;
    std::unique_ptr<MainWindow> window;
};

void FloodOfReports(benchmark::State& state) {
    static Fixture f;
    const PluginInstance& file = f.tested.instances.front();
    for (auto _ : state) {
        QEventLoop loop;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        bool flooding = false;
        Clock::time_point opened, last;
        Clock::duration longest{};
        long long ticks = 0, results = 0;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            if (flooding) {
                longest = std::max(longest, now - last);
                ++ticks;
            }
            last = now;
        });
        const auto watch = QObject::connect(f.store.get(), &LibraryStore::activeProbesChanged, [&] {
            const auto phase = f.store->activeProbes().find(file.path);
            if (phase == f.store->activeProbes().end()) {
                // The gap that ends with the end counts too.
                if (flooding) longest = std::max(longest, Clock::now() - last);
                flooding = false;
                loop.quit();
            } else if (phase->second == ProbePhase::open && !flooding) {
                flooding = true;
                opened = last = Clock::now();
            }
        });
        const auto counted = QObject::connect(f.store.get(), &LibraryStore::probeResultsChanged, [&] { ++results; });
        tick.start();
        f.store->probe(file);
        loop.exec();
        tick.stop();
        QObject::disconnect(watch);
        QObject::disconnect(counted);
        const auto result = f.store->probeResults().find(file.path);
        if (result == f.store->probeResults().end() || result->second.outcome != ProbeResult::Outcome::opened ||
            result->second.sound != ProbeResult::Sound::heard)
            state.SkipWithError("the test did not end as the host said");
        const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
        state.counters["longest stall (ms)"] = ms(longest);
        state.counters["flood (s)"] = ms(Clock::now() - opened) / 1000;
        state.counters["turns/s"] = benchmark::Counter(static_cast<double>(ticks) / (ms(Clock::now() - opened) / 1000));
        state.counters["results shown"] = static_cast<double>(results);
    }
}

BENCHMARK(FloodOfReports)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

} // namespace
} // namespace morvanel

int main(int argc, char** argv) {
    return morvanel::bench::runWindowBenchmarks(argc, argv);
}
