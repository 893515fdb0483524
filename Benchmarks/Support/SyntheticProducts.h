#pragma once

// The library of instruments the window benchmarks show: one VST3 file a product, forty vendors, sizes, versions
// and dates that vary from product to product.

#include "MorvanelCore/Model/PluginProduct.h"
#include "MorvanelCore/Support/NameKey.h"

#include <chrono>
#include <string>
#include <vector>

namespace morvanel::bench {

inline std::vector<PluginProduct> syntheticInstruments(int count) {
    std::vector<PluginProduct> products;
    for (int i = 0; i < count; ++i) {
        PluginProduct p;
        p.name = "Synth " + std::to_string(i);
        p.vendor = "Vendor " + std::to_string(i % 40);
        PluginInstance file;
        file.format = PluginFormat::vst3;
        file.path = "/Library/Audio/Plug-Ins/VST3/" + p.vendor + "/" + p.name + ".vst3";
        file.fileName = p.name + ".vst3";
        file.bundleID = "com.vendor" + std::to_string(i % 40) + "." + std::to_string(i);
        file.version = "1." + std::to_string(i % 10);
        file.archClass = ArchClass::universal;
        file.sizeBytes = 1000 * (i % 97 + 1);
        file.modified = Date(std::chrono::seconds(1'600'000'000 + i * 60));
        file.kinds = {PluginKind::instrument};
        p.instances.push_back(std::move(file));
        p.id = NameKey::make(p.vendor) + "/" + NameKey::make(p.name) + "/" + p.instances.front().path;
        products.push_back(std::move(p));
    }
    return products;
}

} // namespace morvanel::bench
