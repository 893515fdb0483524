// Grouping a library of plug-in files into products.
#include "MorvanelCore/Catalogue/ProductGrouper.h"

#include <benchmark/benchmark.h>

#include <array>
#include <utility>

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

/// `count` plug-in files as the scan benchmark lays them out and the inspector reads them: five formats per
/// product, three products per vendor, every other file in a vendor folder, bundle identifiers under the
/// vendor's domain, a copyright line in every file, the vendor and name declared by VST3 and Audio Unit files,
/// and every third file signed by one developer team.
std::vector<PluginInstance> scanShaped(int count) {
    constexpr std::array<std::pair<PluginFormat, const char*>, 5> formats{{
        {PluginFormat::vst3, "Library/Audio/Plug-Ins/VST3"},
        {PluginFormat::audioUnit, "Library/Audio/Plug-Ins/Components"},
        {PluginFormat::clap, "Library/Audio/Plug-Ins/CLAP"},
        {PluginFormat::vst2, "Library/Audio/Plug-Ins/VST"},
        {PluginFormat::aax, "Library/Application Support/Avid/Audio/Plug-Ins"},
    }};
    std::vector<PluginInstance> instances;
    instances.reserve(static_cast<size_t>(count));
    for (int n = 0; n < count; ++n) {
        const auto& [format, folder] = formats[static_cast<size_t>(n) % formats.size()];
        const int vendor = n / 15;
        PluginInstance i;
        i.format = format;
        i.fileName = fmt::format("Product {}", n / 5);
        i.path = fmt::format("/{}{}/{}.{}", folder, n % 2 ? fmt::format("/Vendor {}", vendor) : "", i.fileName,
                             rawValue(format));
        i.bundleID = fmt::format("com.vendor{}.{}", vendor, n / 5);
        i.vendorEvidence.domain = fmt::format("vendor{}", vendor);
        i.vendorEvidence.copyright = fmt::format("Vendor {} Audio", vendor);
        if (n % 2) i.vendorEvidence.folder = fmt::format("Vendor {}", vendor);
        if (format == PluginFormat::vst3 || format == PluginFormat::audioUnit) {
            i.declaredName = i.fileName;
            i.vendorEvidence.declared = format == PluginFormat::vst3 ? fmt::format("Vendor {} Audio", vendor)
                                                                     : fmt::format("Vendor {}", vendor);
        }
        if (n % 3 == 2) {
            i.teamID = "ABCDE12345";
            i.vendorEvidence.certificate = "Test Developer";
        }
        instances.push_back(std::move(i));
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

/// The scan's own call: the instances moved in. Their copy and the release of the products and of the
/// moved-from instances are not timed.
void BM_GroupScanShaped(benchmark::State& state) {
    const auto instances = scanShaped(static_cast<int>(state.range(0)));
    std::vector<PluginProduct> products;
    std::vector<PluginInstance> copy;
    for (auto _ : state) {
        state.PauseTiming();
        products.clear();
        copy = instances;
        state.ResumeTiming();
        products = ProductGrouper::group(std::move(copy));
        benchmark::DoNotOptimize(products.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(instances.size()));
}
BENCHMARK(BM_GroupScanShaped)->Arg(4000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_GroupNamesakes(benchmark::State& state) {
    const auto instances = namesakes(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(ProductGrouper::group(instances));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(instances.size()));
}
BENCHMARK(BM_GroupNamesakes)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
