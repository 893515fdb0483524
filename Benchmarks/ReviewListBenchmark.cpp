// The format cleanup's review of 1,000 and 10,000 products (two formats each, one to remove), shown on Qt's
// offscreen platform: the time from one keystroke in its filter to the list painted again, the footer and the test
// bar brought up to date. Goal: under 50 ms.
//   narrow  the filter grows by one letter and shrinks again ("synth 1" <-> "synth 12": a tenth, then a
//           hundredth of the rows);
//   clear   the filter is emptied and typed again ("" <-> "s": every row, then a few).
//   duringBatch  the same narrowing keystroke, posted as a key press while a batch test of every product runs
//           against a fake test host that answers at once (a script run through the real test client, four at
//           a time): the time from the key press posted to the list painted, waiting behind whatever the batch
//           queued before it, as a user waits. A batch that ends is started again on cleared results.

#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Model/Sessions/CleanupSession.h"
#include "Morvanel/Views/Sheets/Cleanup/ReviewPluginsView.h"
#include "Morvanel/Views/Sheets/Review/ReviewList.h"
#include "MorvanelCore/Support/NameKey.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <sys/stat.h>

namespace morvanel {
namespace {

std::vector<PluginProduct> makeLibrary(int count) {
    const char* words[] = {"Synth", "Verb", "Comp", "Delay", "Chorus", "Drum", "Bass", "Pad", "Lead", "Gate"};
    std::vector<PluginProduct> products;
    products.reserve(count);
    for (int i = 0; i < count; ++i) {
        PluginProduct p;
        p.name = std::string(words[i % 10]) + " " + std::to_string(i);
        p.vendor = "Vendor " + std::to_string(i % 400);
        for (const PluginFormat format : {PluginFormat::vst3, PluginFormat::clap}) {
            PluginInstance file;
            file.format = format;
            file.path = "/Library/Audio/Plug-Ins/" + std::string(rawValue(format)) + "/" + p.vendor + "/" + p.name +
                        "." + std::string(rawValue(format));
            file.fileName = p.name;
            file.bundleID = "com.vendor" + std::to_string(i % 400) + "." + std::to_string(i);
            file.version = std::to_string(1 + i % 3) + "." + std::to_string(i % 12);
            file.archClass = ArchClass::universal;
            file.sizeBytes = 1000 * (i % 997 + 1);
            file.modified = Date(std::chrono::seconds(1'600'000'000 + i * 60));
            file.kinds = {PluginKind::effect};
            p.instances.push_back(std::move(file));
        }
        p.id = NameKey::make(p.vendor) + "/" + NameKey::make(p.name) + "/" + p.instances.front().path;
        products.push_back(std::move(p));
    }
    return products;
}

struct Review {
    explicit Review(int count, LibraryDependencies library = dependencies()) : store(std::move(library)) {
        store.setProducts(makeLibrary(count));
        CleanupDependencies d;
        d.needsAdmin = [](const std::string&) { return false; };
        session = std::make_unique<CleanupSession>(store, d);
        session->setKeptFormats({PluginFormat::vst3});
        session->review();
        view = std::make_unique<ReviewPluginsView>(*session, [] {});
        view->resize(780, 660);
        view->show();
        QApplication::processEvents();
        filter = view->findChild<QLineEdit*>("filter");
    }
    static LibraryDependencies dependencies() {
        LibraryDependencies d = LibraryDependencies::live();
        d.context = PathContext("/nonexistent-root", "/nonexistent-home");
        return d;
    }
    /// Types `text` into the filter and paints the list as the next frame would.
    void type(const QString& text) {
        filter->setText(text);
        view->list()->viewport()->repaint();
    }

    LibraryStore store;
    std::unique_ptr<CleanupSession> session;
    std::unique_ptr<ReviewPluginsView> view;
    QLineEdit* filter = nullptr;
};

Review& review(int count) {
    static std::map<int, std::unique_ptr<Review>> made;
    auto& r = made[count];
    if (!r) r = std::make_unique<Review>(count);
    return *r;
}

void typing(benchmark::State& state, const QString& one, const QString& other) {
    Review& r = review(static_cast<int>(state.range(0)));
    bool flip = false;
    for (auto _ : state) {
        r.type(flip ? one : other);
        flip = !flip;
    }
    state.counters["rows"] = static_cast<double>(r.view->list()->reviewModel().rowCount());
}

void narrow(benchmark::State& state) {
    typing(state, "synth 1", "synth 12");
}
void clear(benchmark::State& state) {
    typing(state, "", "s");
}

/// A review whose batch tests run a fake host that reports an opening plug-in at once.
struct BatchReview {
    explicit BatchReview(int count) : review(count, dependencies(home)) {}
    static LibraryDependencies dependencies(const QTemporaryDir& home) {
        LibraryDependencies d = LibraryDependencies::live();
        d.context = PathContext(home.filePath("root").toStdString(), home.filePath("home").toStdString());
        const std::string host = home.filePath("host").toStdString();
        std::ofstream(host) << "#!/bin/sh\nprintf 'LOADED x\\nNOEDITOR\\n'\n";
        ::chmod(host.c_str(), 0755);
        d.hostPath = [host] { return host; };
        d.machine = [] { return CPUArch::x86_64; };
        d.activity = {};
        d.runningHosts = [] { return std::vector<std::string>{}; };
        return d;
    }
    /// A batch of every product runs (a batch takes the products the filter shows), started again on cleared
    /// results when the last one ended.
    void keepTesting() {
        if (review.session->batch()) return;
        const QString text = review.filter->text();
        review.filter->setText({});
        review.store.setProbeResults({});
        review.session->runBatch();
        review.filter->setText(text);
        ++batches;
    }

    QTemporaryDir home;
    Review review;
    int batches = 0;
};

/// Notes when a key press reaches the filter.
struct KeyArrival : QObject {
    QElapsedTimer at;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) at.start();
        return false;
    }
};

void duringBatch(benchmark::State& state) {
    static BatchReview r(static_cast<int>(state.range(0)));
    QLineEdit* filter = r.review.filter;
    filter->setText("synth 1");
    int seenChanges = 0;
    long results = 0;
    const QMetaObject::Connection seen =
        QObject::connect(r.review.session.get(), &CleanupSession::filterChanged, [&seenChanges] { ++seenChanges; });
    const QMetaObject::Connection stored =
        QObject::connect(&r.review.store, &LibraryStore::probeResultsChanged, [&results] { ++results; });
    bool grow = true;
    std::vector<double> times;   // of each keystroke, in milliseconds
    std::vector<double> handled; // from the key press reaching the filter to the list painted
    KeyArrival arrival;
    filter->installEventFilter(&arrival);
    QElapsedTimer wall;
    wall.start();
    for (auto _ : state) {
        r.keepTesting();
        // The batch runs a while between keystrokes, as between a user's.
        QElapsedTimer between;
        between.start();
        while (between.elapsed() < 30) QApplication::processEvents(QEventLoop::AllEvents, 5);
        r.keepTesting();
        const int before = seenChanges;
        QElapsedTimer keystroke;
        keystroke.start();
        QApplication::postEvent(filter, grow ? new QKeyEvent(QEvent::KeyPress, Qt::Key_2, Qt::NoModifier, "2")
                                             : new QKeyEvent(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier));
        while (seenChanges == before) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        r.review.view->list()->viewport()->repaint();
        const double seconds = static_cast<double>(keystroke.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1000.0);
        handled.push_back(static_cast<double>(arrival.at.nsecsElapsed()) / 1e6);
        grow = !grow;
    }
    QObject::disconnect(seen);
    QObject::disconnect(stored);
    // The results stored during the run, per second of it, and the batches started.
    state.counters["results/s"] = static_cast<double>(results) * 1000.0 / static_cast<double>(wall.elapsed());
    state.counters["batches"] = r.batches;
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        state.counters["median_ms"] = times[times.size() / 2];
        state.counters["p90_ms"] = times[times.size() * 9 / 10];
        state.counters["max_ms"] = times.back();
        std::sort(handled.begin(), handled.end());
        state.counters["handling_median_ms"] = handled[handled.size() / 2];
    }
    filter->removeEventFilter(&arrival);
}

BENCHMARK(narrow)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(duringBatch)->Arg(1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(100);
BENCHMARK(clear)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace
} // namespace morvanel

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
