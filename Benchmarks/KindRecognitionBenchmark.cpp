// Kind recognition of 500 and 2,000 plug-in files against a stand-in for the test host that answers every query at
// once (with kinds): what is timed is the library store's own work, from the start of the recognition until it says
// it is over (every answer in the products and in kinds.json). Goals: 2,000 files cost at most 4.5 times 500 (the
// work grows with the library, not with its square), and each answer costs under 5 % of a real kind query (about
// 12 ms, see the README).

#include "Morvanel/Model/Library/LibraryStore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace morvanel {
namespace {

/// A host that answers at once: the stream holds its answer and ends before the store reads it.
struct Quick final : ProbeHandle::Control {
    void resume() override {}
    void stop() override {}
};

std::vector<PluginProduct> unknownLibrary(int count) {
    std::vector<PluginProduct> products;
    products.reserve(count);
    for (int i = 0; i < count; ++i) {
        PluginProduct p;
        p.name = "Plugin " + std::to_string(i);
        p.vendor = "Vendor " + std::to_string(i % 200);
        p.id = "vendor" + std::to_string(i % 200) + "/plugin" + std::to_string(i);
        PluginInstance file;
        file.format = PluginFormat::vst2;
        file.path = "/Library/Audio/Plug-Ins/VST/" + p.vendor + "/" + p.name + ".vst";
        file.fileName = p.name + ".vst";
        file.bundleID = "com.vendor" + std::to_string(i % 200) + "." + std::to_string(i);
        file.version = "1." + std::to_string(i % 10);
        file.archClass = ArchClass::intel;
        file.sizeBytes = 1000 * (i % 97 + 1);
        file.modified = Date(std::chrono::seconds(1'600'000'000 + i * 60));
        p.instances.push_back(std::move(file));
        products.push_back(std::move(p));
    }
    return products;
}

void recognition(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    QTemporaryDir home;
    LibraryDependencies d = LibraryDependencies::live();
    d.context = PathContext(home.path().toStdString() + "/root", home.path().toStdString() + "/home");
    d.machine = [] { return CPUArch::x86_64; };
    d.hostPath = [] { return std::string("/host"); };
    d.activity = {};
    d.probeRunner = [](const ProbeLaunch&, std::optional<Date> fileDate, double) {
        ProbeResult answer;
        answer.outcome = ProbeResult::Outcome::noEditor;
        answer.date = Dates::fromSeconds(1'700'000'000);
        answer.fileDate = fileDate;
        answer.kinds = std::set{PluginKind::instrument};
        auto events = std::make_shared<ProbeEventStream>();
        events->yield(ProbeEvent::finished(answer));
        events->end();
        return ProbeHandle(events, std::make_shared<Quick>());
    };
    LibraryStore store(d);
    const std::vector<PluginProduct> library = unknownLibrary(count);
    for (auto _ : state) {
        state.PauseTiming();
        store.setAnswers({});
        store.setProducts(library);
        state.ResumeTiming();
        // A real event loop, as the application's: the followers of ended queries are deleted as it turns.
        QEventLoop loop;
        QObject::connect(&store, &LibraryStore::recognitionChanged, &loop, [&] {
            if (!store.recognition()) loop.quit();
        });
        store.recognizeKinds();
        loop.exec();
    }
    if (store.count(PluginKind::instrument) != count || store.answerStore().load().size() != static_cast<size_t>(count))
        state.SkipWithError("not every answer arrived");
    // Seconds per answer.
    state.counters["per answer"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(recognition)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
} // namespace morvanel

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
