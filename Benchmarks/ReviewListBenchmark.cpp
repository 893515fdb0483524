// The format cleanup's review of 1,000 and 10,000 products (two formats each, one to remove), shown on Qt's
// offscreen platform: the time from one keystroke in its filter to the list painted again, the footer and the test
// bar brought up to date. Goal: under 50 ms.
//   narrow  the filter grows by one letter and shrinks again ("synth 1" <-> "synth 12": a tenth, then a
//           hundredth of the rows);
//   clear   the filter is emptied and typed again ("" <-> "s": every row, then a few).

#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Model/Sessions/CleanupSession.h"
#include "Morvanel/Views/Sheets/Cleanup/ReviewPluginsView.h"
#include "Morvanel/Views/Sheets/Review/ReviewList.h"
#include "MorvanelCore/Support/NameKey.h"

#include <QApplication>
#include <QLineEdit>
#include <QLocale>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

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
    explicit Review(int count) : store(dependencies()) {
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

BENCHMARK(narrow)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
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
