// The related-files search for one product in a synthetic system of about 20,000 files and 300 installer
// receipts, set against a minimal walk of the same places: list every folder the search lists (the support,
// preset, document, cache and log places, the preference, application, vendor and service places, the ByHost
// folder and the plug-in folders), stat each entry listed, and stat every path of the product's receipts.
//
// The tree is built once in a temporary root and home. Each round runs the walk and then the search; the program
// prints the median times and the median of the per-round ratios search / walk.

#include "MorvanelCore/Catalogue/ReceiptIndex.h"
#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Removal/RelatedFinder.h"

#include "TestSupport/BomWriter.h"
#include "TestSupport/TestSupport.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace morvanel;
namespace fs = std::filesystem;

namespace {

// Each product adds 49 counted files: 3 in its bundle, 20 support files, 16 presets, 8 cache
// files, a preference file and a settings file. 300 × 49 = 14,700, and with the 5,300 documents
// that makes exactly 20,000. Changing any of these constants changes the size of the tree, and the
// printed file count follows.
constexpr int kProducts = 300;
constexpr int kVendors = 60;
constexpr int kSupportFiles = 20;
constexpr int kPresetFiles = 16;
constexpr int kCacheFiles = 8;
constexpr int kDocuments = 5300;
// Odd, so that the median is a measured middle value: the element at index 10 of 21.
constexpr int kRounds = 21;

// The remainder spreads the products over the vendors in turn, five to each: products 30, 90, 150,
// 210 and 270 all belong to "Vendor 30".
std::string vendorName(int p) {
    return fmt::format("Vendor {}", p % kVendors);
}
// Uses the same remainder as vendorName, so the identifier and the displayed vendor of a product
// always agree.
std::string vendorToken(int p) {
    return fmt::format("vendor{}", p % kVendors);
}
std::string productName(int p) {
    return fmt::format("Product {}", p);
}
// Product 150 gets "com.vendor30.product150". The cache folder, the preference file and the
// receipt are named after it, and the plug-in's own identifier is this with ".vst3" added.
std::string bundleID(int p) {
    return fmt::format("com.{}.product{}", vendorToken(p), p);
}

struct World {
    test::TempDir tmp;
    std::string R, H;
    // Counts only what goes through file(). The two files of each receipt are written directly and
    // stay out of the printed number.
    int files = 0;
    std::vector<PluginProduct> library;

    void file(const fs::path& path) {
        test::writeFile(path, "x");
        ++files;
    }

    World() {
        fs::create_directories(tmp / "home");
        R = (tmp / "root").string();
        H = (tmp / "home").string();
        const fs::path r(R), h(H);
        for (int p = 0; p < kProducts; ++p) {
            const std::string name = productName(p), vendor = vendorName(p);
            // Paths for the receipt, relative to the root and without a leading slash. Only files
            // under the root are added; those in the home folder belong to no receipt.
            std::vector<std::string> listed;
            const std::string vst3 = "Library/Audio/Plug-Ins/VST3/" + name + ".vst3";
            for (const char* inner : {"/Contents/Info.plist", "/Contents/MacOS/bin", "/Contents/moduleinfo.json"}) {
                file(r / (vst3 + inner));
                listed.push_back(vst3 + inner);
            }
            for (int i = 0; i < kSupportFiles; ++i) {
                // The vendor folder is shared by five products, each with a subfolder of its own,
                // so the target's files lie beside those of its vendor's other products.
                const std::string rel = fmt::format("Library/Application Support/{}/{}/Data {}.bin", vendor, name, i);
                file(r / rel);
                listed.push_back(rel);
            }
            for (int i = 0; i < kPresetFiles; ++i) {
                const std::string rel = fmt::format("Library/Audio/Presets/{}/{}/Preset {}.vstpreset", vendor, name, i);
                file(r / rel);
                listed.push_back(rel);
            }
            for (int i = 0; i < kCacheFiles; ++i) file(h / fmt::format("Library/Caches/{}/c{}", bundleID(p), i));
            file(h / ("Library/Preferences/" + bundleID(p) + ".plist"));
            file(h / ("Library/Application Support/" + name + "/settings.xml"));
            // The bill of materials and the property list share one base name, which makes them a
            // pair.
            test::BomWriter::writeFile(r / "var/db/receipts" / (bundleID(p) + ".pkg.bom"), listed);
            test::writeFile(r / "var/db/receipts" / (bundleID(p) + ".pkg.plist"),
                            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>PackageIdentifier</key><string>" +
                                bundleID(p) + ".pkg</string></dict></plist>");

            PluginInstance instance;
            // Absolute, unlike the listed paths. This is the path minimalWalk passes to the index
            // to find the product's receipts.
            instance.path = R + "/" + vst3;
            instance.fileName = name;
            instance.bundleID = bundleID(p) + ".vst3";
            instance.vendorEvidence.declared = vendor;
            library.push_back({fmt::format("{}/{}", vendorToken(p), p), name, vendor, {instance}});
        }
        // Thirty takes to a folder: 5,300 documents fill "Project 0" to "Project 175" and leave 20
        // in "Project 176". The walk lists Documents one level deep, so it meets the 177 folders
        // and not the takes.
        for (int i = 0; i < kDocuments; ++i) file(h / fmt::format("Documents/Project {}/Take {}.wav", i / 30, i));
    }
};

/// The least the search has to do: list its places and stat what they hold, and stat the receipt's paths.
size_t minimalWalk(const PathContext& c, const ReceiptIndex& receipts, const std::string& pluginPath) {
    // Has to match the places the search lists, or the ratio compares different work.
    std::vector<std::string> places = {c.sys("/Library/Application Support"),
                                       c.user("Library/Application Support"),
                                       c.sys("/Library/Audio/Presets"),
                                       c.user("Library/Audio/Presets"),
                                       c.sys("/Users/Shared"),
                                       c.user("Documents"),
                                       c.user("Music"),
                                       c.user("Library/Caches"),
                                       c.user("Library/Logs"),
                                       c.sys("/Library/Logs"),
                                       c.user("Library/Preferences"),
                                       c.sys("/Library/Preferences"),
                                       c.sys("/Applications"),
                                       c.user("Applications"),
                                       c.sys("/Library/LaunchDaemons"),
                                       c.sys("/Library/LaunchAgents"),
                                       c.user("Library/LaunchAgents"),
                                       c.sys("/Library/PrivilegedHelperTools"),
                                       c.user("Library/Preferences/ByHost")};
    for (const auto& location : c.formatLocations()) places.push_back(location.path);
    // Counts the successful lstat calls, not distinct files. lstat examines a symbolic link itself
    // and does not follow it.
    size_t seen = 0;
    struct stat st {};
    for (const auto& place : places)
        for (const auto& name : FileProbe::listing(place)) seen += ::lstat((place + "/" + name).c_str(), &st) == 0;
    for (const Receipt* receipt : receipts.owners(pluginPath))
        for (const auto& path : receipt->paths) seen += ::lstat(path.c_str(), &st) == 0;
    return seen;
}

// Sorts its own copy, so the caller's rounds keep their order. Needs at least one value; for an
// even number it returns the upper of the two middle ones.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main() {
    const World world;
    const PathContext context(world.R, world.H);
    // Loaded once, after the tree is written and outside the timed rounds, so neither time
    // includes reading the receipts.
    const ReceiptIndex receipts = ReceiptIndex::load(context);
    const RelatedFinder finder(context, receipts, world.library);
    const PluginProduct& target = world.library[kProducts / 2];

    std::vector<double> walks, searches, ratios;
    size_t items = 0, walked = 0;
    for (int round = 0; round < kRounds; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        walked = minimalWalk(context, receipts, target.instances[0].path);
        const auto t1 = std::chrono::steady_clock::now();
        // The time includes building the argument and releasing the result, since both temporaries
        // end with this statement, before t2 is taken.
        items = finder.find({target}).items.size();
        const auto t2 = std::chrono::steady_clock::now();
        walks.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        searches.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        // Pairs two times taken back to back, so a slow spell of the machine tends to weigh on
        // both. The median of these ratios need not equal the ratio of the two medians.
        ratios.push_back(searches.back() / walks.back());
    }
    std::printf(
        "| Files | Receipts | Items found | Search (ms) | Minimal walk (ms) | Entries walked | Search / walk |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|\n");
    // The items found and the entries walked are those of the last round; the times and the ratio
    // are medians over all rounds.
    std::printf("| %d | %zu | %zu | %.2f | %.2f | %zu | %.2f |\n", world.files, receipts.receipts().size(), items,
                median(searches), median(walks), walked, median(ratios));
    return 0;
}
