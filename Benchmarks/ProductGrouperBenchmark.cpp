// Grouping a library of plug-in files into products.
#include "MorvanelCore/Catalogue/ProductGrouper.h"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

using namespace morvanel;

namespace {

/// A library of `products` products by `products / 8` vendors, each product in four formats.
std::vector<PluginInstance> library(int products) {
    constexpr std::array<PluginFormat, 4> formats{PluginFormat::vst3, PluginFormat::audioUnit, PluginFormat::clap,
                                                  PluginFormat::aax};
    std::vector<PluginInstance> instances;
    for (int p = 0; p < products; ++p) {
        const int vendor = p / 8;
        for (const auto format : formats) {
            PluginInstance i;
            i.format = format;
            i.fileName = fmt::format("Product {} {}", p, rawValue(format));
            i.path = fmt::format("/Library/Audio/Plug-Ins/{}/{}", rawValue(format), i.fileName);
            i.declaredName = fmt::format("Product {}", p);
            i.teamID = fmt::format("TEAM{:06d}", vendor);
            i.vendorEvidence.domain = fmt::format("vendor{}", vendor);
            if (format == PluginFormat::vst3)
                i.vendorEvidence.declared = fmt::format("Vendor {} Audio", vendor);
            else if (format == PluginFormat::clap)
                i.vendorEvidence.folder = fmt::format("Vendor {}", vendor);
            else
                i.vendorEvidence.certificate = fmt::format("Vendor {} Audio Ltd", vendor);
            instances.push_back(std::move(i));
        }
    }
    return instances;
}

/// Every file has the same name and a maker of its own: the pairs of one name-key list.
std::vector<PluginInstance> namesakes(int count) {
    std::vector<PluginInstance> instances;
    for (int n = 0; n < count; ++n) {
        PluginInstance i;
        i.fileName = "Reverb";
        i.path = fmt::format("/Library/Audio/Plug-Ins/VST3/Maker {}/Reverb.vst3", n);
        i.vendorEvidence.folder = fmt::format("Maker {}", n);
        instances.push_back(std::move(i));
    }
    return instances;
}

void BM_GroupLibrary(benchmark::State& state) {
    const auto instances = library(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ProductGrouper::group(instances));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(instances.size()));
}
BENCHMARK(BM_GroupLibrary)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_GroupNamesakes(benchmark::State& state) {
    const auto instances = namesakes(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ProductGrouper::group(instances));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(instances.size()));
}
BENCHMARK(BM_GroupNamesakes)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
