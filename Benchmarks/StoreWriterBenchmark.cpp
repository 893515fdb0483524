// A change of one test result reaching probes.json, at 20,000 and 60,000 stored results: from the store's
// `changed()` until the worker has replaced the file, and the write alone (`flush()`: the map's copy, its text,
// write, sync, rename, folder sync). The file was loaded once before, as the library's scan does. Goal: a change is
// in the file within a quarter of a second (the writer's interval, the write included) at 60,000 results.

#include "Morvanel/Model/Library/StoreWriter.h"

#include "MorvanelCore/Platform/PathContext.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <thread>

namespace morvanel {
namespace {

/// `count` results shaped like real ones: paths in vendor folders, a third failed with a message, instruments with a
/// sound verdict, kinds on some.
ProbeStore::Results results(int count) {
    ProbeStore::Results map;
    for (int i = 0; i < count; ++i) {
        ProbeResult r;
        r.date = Dates::fromSeconds(1'700'000'000 + i);
        r.fileDate = Dates::fromSeconds(1'600'000'000 + i * 7);
        switch (i % 3) {
        case 0: r.outcome = ProbeResult::Outcome::opened; break;
        case 1: r.outcome = ProbeResult::Outcome::noEditor; break;
        default:
            r.outcome = ProbeResult::Outcome::failed;
            r.detail = "The plug-in could not be loaded: missing symbol _Vendor" + std::to_string(i);
            break;
        }
        if (i % 4 == 0) r.sound = ProbeResult::Sound::heard;
        if (i % 5 == 0) r.kinds = std::set{PluginKind::instrument};
        r.usedRosetta = i % 11 == 0;
        static const char* const formats[] = {"VST3/%s.vst3", "Components/%s.component", "CLAP/%s.clap", "VST/%s.vst"};
        std::string path = "/Library/Audio/Plug-Ins/" + std::string(formats[i % 4]);
        path.replace(path.find("%s"), 2, "Vendor " + std::to_string(i % 300) + "/Plugin " + std::to_string(i));
        map.emplace(std::move(path), std::move(r));
    }
    return map;
}

struct Fixture {
    QTemporaryDir home;
    ProbeStore store{PathContext(home.path().toStdString() + "/root", home.path().toStdString() + "/home"), "probes"};
    ProbeStore::Results map;
    std::unique_ptr<StoreWriter> writer;

    explicit Fixture(int count) : map(results(count)) {
        store.save(map);
        writer = std::make_unique<StoreWriter>(store, [this] { return map; });
        writer->load();
    }
    /// One result changes, as a finished test changes it.
    void change(int round) { map.begin()->second.date = Dates::fromSeconds(1'800'000'000 + round); }
};

// From the change to the file holding it, the writer's interval included. Each change comes a little more than an
// interval after the last write, as the result of a test does (a stream of changes is written at most once an
// interval, so there a change may wait an interval and a write).
void changeReachesTheFile(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)));
    // The writer learns how long its writes take from the first one, which therefore comes an interval after its
    // change and a write: the first change after the start is not timed.
    int round = 0;
    f.change(++round);
    f.writer->changed();
    f.writer->flush();
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(StoreWriter::kInterval + std::chrono::milliseconds(20));
        state.ResumeTiming();
        f.change(++round);
        const int before = f.writer->writes();
        f.writer->changed();
        while (f.writer->writes() == before) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    if (f.writer->unwritten() || f.store.load() != f.map) state.SkipWithError("the file does not hold the change");
    state.counters["file MB"] = static_cast<double>(std::filesystem::file_size(f.store.file)) / 1e6;
}

// The write alone.
void write(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)));
    int round = 0;
    for (auto _ : state) {
        f.change(++round);
        f.writer->changed();
        f.writer->flush();
    }
    if (f.writer->unwritten() || f.store.load() != f.map) state.SkipWithError("the file does not hold the change");
}

BENCHMARK(changeReachesTheFile)->Arg(20000)->Arg(60000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(12);
BENCHMARK(write)->Arg(20000)->Arg(60000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
} // namespace morvanel

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
