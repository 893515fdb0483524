// The window at launch on a home where an uninstall of 3,000 of the user's plug-ins was killed once 2,500 of them
// had reached the Trash, before their record was written: the recovery at launch records the 2,500 items and lists
// each of them above the library, and the library is scanned again. The library window is shown (on Qt's offscreen
// platform unless QT_QPA_PLATFORM says otherwise; under Xvfb with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 and a session
// bus, with the accessibility bus on) over a library of 1,000 products. A timer of the window's event loop ticks
// every millisecond; what is measured is the longest gap between two ticks from the window's showing until a second
// after the recovery's list is shown and the scan after it applied: the longest time the window could not paint,
// take a click or a key. Goal: under 100 ms. The longest gap before the recovery's notes came (the window's own
// start and first scan, beside the recovery's work) is given apart, and so is the same launch with nothing to
// recover (recovers:0), from the showing until a second after the first scan.
//
//     build/Benchmarks/LaunchRecoveryBenchmark [--benchmark_repetitions=N]

#include "Morvanel/Model/App/AppUpdater.h"
#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Model/Sessions/RecoverySession.h"
#include "Morvanel/Views/Window/ContentView.h"
#include "Morvanel/Views/Window/MainWindow.h"
#include "MorvanelCore/Platform/OsascriptRunner.h"
#include "MorvanelCore/Platform/SystemTrash.h"
#include "MorvanelCore/Removal/UninstallEngine.h"
#include "Support/SyntheticProducts.h"
#include "Support/WindowBenchmarkMain.h"

#include <QApplication>
#include <QEventLoop>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

namespace morvanel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kProducts = 1000;
constexpr int kRemoved = 3000;
constexpr int kTrashedBeforeKill = 2500;

std::vector<PluginProduct> makeLibrary() {
    return bench::syntheticInstruments(kProducts);
}

/// A home where an uninstall of `kRemoved` plug-ins was killed after `kTrashedBeforeKill` reached the Trash.
/// Returns false when the uninstall was not cut where it should have been.
bool killedUninstall(const PathContext& context) {
    const fs::path folder = fs::path(context.home) / "Library/Audio/Plug-Ins/VST3";
    std::vector<std::string> paths;
    for (int i = 0; i < kRemoved; ++i) {
        const fs::path bundle = folder / ("Removed " + std::to_string(i) + ".vst3");
        fs::create_directories(bundle / "Contents/MacOS");
        std::ofstream(bundle / "Contents/MacOS/binary") << "plug-in " << i;
        paths.push_back(bundle.string());
    }
    const std::string trash = (fs::path(context.home) / ".local/share/Trash").string();
    const pid_t child = ::fork();
    if (child == 0) {
        UninstallEngine engine(context, std::make_shared<SystemTrash>(trash), std::make_shared<OsascriptRunner>(false),
                               nullptr);
        int trashed = 0;
        engine.onStep = [&](UninstallEngine::Step step) {
            if (step == UninstallEngine::Step::trashed && ++trashed == kTrashedBeforeKill) ::raise(SIGKILL);
        };
        engine.execute(UninstallPlan("Acme", paths));
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

void RecoveryAtLaunch(benchmark::State& state) {
    const bool recovers = state.range(0) != 0; // else the same launch with nothing to recover
    const std::vector<PluginProduct> library = makeLibrary();
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir folder;
        const std::string home = folder.path().toStdString() + "/home";
        // The application's engine uses the Trash of $HOME.
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        LibraryDependencies d = LibraryDependencies::live();
        d.context = PathContext(folder.path().toStdString() + "/root", home);
        d.scanner = [&library](const PathContext&, const PluginScanner::Progress&) {
            return ScanResult{library, {}, 0};
        };
        d.machine = [] { return CPUArch::x86_64; };
        d.activity = {};
        d.audioHardware = {};
        if (recovers && !killedUninstall(d.context)) {
            state.SkipWithError("the uninstall was not cut short");
            return;
        }
        state.ResumeTiming();

        LibraryStore store(d);
        NoUpdater updater;
        MainWindow window(store, updater);
        RecoverySession& recovery = window.content().recovery();

        QEventLoop loop;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        QTimer settle; // a second more once everything is shown, for what follows it (layout, painting)
        settle.setSingleShot(true);
        settle.setInterval(1000);
        QObject::connect(&settle, &QTimer::timeout, &loop, &QEventLoop::quit);
        Clock::time_point start, last, listed;
        Clock::duration longest{}, beforeNotes{}, afterNotes{};
        long long ticks = 0;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            longest = std::max(longest, now - last);
            Clock::duration& part = recovery.notes().empty() ? beforeNotes : afterNotes;
            part = std::max(part, now - last);
            last = now;
            ++ticks;
        });
        bool done = false;
        const auto check = [&] {
            // The recovery has ended (and listed its items, when there were any), and the scans are applied.
            if (done || recovery.isRunning() || store.isScanning() || store.products().empty()) return;
            if (recovers && recovery.notes().empty()) return;
            done = true;
            listed = Clock::now();
            settle.start();
        };
        QObject::connect(&tick, &QTimer::timeout, check);
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(120'000);

        start = last = Clock::now();
        tick.start();
        window.show(); // the first scan and the recovery
        loop.exec();
        tick.stop();
        afterNotes = std::max(afterNotes, Clock::now() - last);
        longest = std::max(longest, afterNotes);

        if (recovery.notes().size() < static_cast<size_t>(recovers ? kTrashedBeforeKill : 0))
            state.SkipWithError("the recovery did not list every item");
        const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
        state.counters["longest stall (ms)"] = ms(longest);
        // The window's own start (showing, the first scan) while the recovery runs, before its notes come; then the
        // notes shown, the history read and the scan after the recovery.
        state.counters["before the notes (ms)"] = ms(beforeNotes);
        state.counters["from the notes on (ms)"] = ms(afterNotes);
        state.counters["to the list (ms)"] = ms(listed - start);
        state.counters["items listed"] = static_cast<double>(recovery.notes().size());
        state.counters["turns/s"] = static_cast<double>(ticks) / (ms(Clock::now() - start) / 1000);
    }
}

BENCHMARK(RecoveryAtLaunch)
    ->ArgName("recovers")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

} // namespace
} // namespace morvanel

int main(int argc, char** argv) {
    return morvanel::bench::runWindowBenchmarks(argc, argv);
}
