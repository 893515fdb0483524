// A whole scan of a synthetic library, set against the least any scan must do on the same tree: list the
// folders, stat every file below the plug-ins, read each Info.plist and the first 4096 bytes of each executable
// (the minimal walk, one thread); and against a fair walk that reads the same bytes as the scan on as many
// threads as its inspection uses.
//
// For each size the library is built once in a temporary root and home: plug-in bundles across the formats with
// an Info.plist, a real Mach-O executable (compiled once, then copied), a moduleinfo.json for VST3, a few nested
// files each, one receipt with its bill of materials for every eight plug-ins, a DAW plug-in list and stored kind
// answers. Every iteration walks the tree minimally and then scans it. After the benchmarks a table is printed:
// median times, the median of the per-iteration ratios scan / walk, and processor time of all threads.

#include "MorvanelCore/Support/ConcurrentMap.h"
#include "MorvanelCore/Testing/Scan.h"

#include "Support/SyntheticReceipt.h"
#include "TestSupport/MachOFixtures.h"
#include "TestSupport/TestSupport.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <dirent.h>

using namespace morvanel;
namespace fs = std::filesystem;

namespace {

struct FormatFolder {
    const char* folder;
    const char* extension;
};

constexpr std::array<FormatFolder, 5> kFormats{{
    {"Library/Audio/Plug-Ins/VST3", "vst3"},
    {"Library/Audio/Plug-Ins/Components", "component"},
    {"Library/Audio/Plug-Ins/CLAP", "clap"},
    {"Library/Audio/Plug-Ins/VST", "vst"},
    {"Library/Application Support/Avid/Audio/Plug-Ins", "aaxplugin"},
}};

std::string infoPlist(int index, const std::string& name, bool audioUnit) {
    const int vendor = index / 15;
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n";
    auto entry = [&out](const std::string& key, const std::string& value) {
        out += fmt::format("\t<key>{}</key>\n\t<string>{}</string>\n", key, value);
    };
    entry("CFBundleIdentifier", fmt::format("com.vendor{}.{}", vendor, index / 5));
    entry("CFBundleExecutable", name);
    entry("CFBundlePackageType", "BNDL");
    entry("NSHumanReadableCopyright", fmt::format("Copyright 2024 Vendor {} Audio. All rights reserved.", vendor));
    if (index % 3 != 0) { // every third plug-in takes its version from a receipt
        entry("CFBundleShortVersionString", fmt::format("{}.{}.{}", 1 + index % 4, index % 10, index % 7));
        entry("CFBundleVersion", fmt::format("{}", 1000 + index));
    }
    if (audioUnit) {
        out += "\t<key>AudioComponents</key>\n\t<array>\n\t\t<dict>\n";
        out += fmt::format("\t\t\t<key>name</key>\n\t\t\t<string>Vendor {}: {}</string>\n", vendor, name);
        out += fmt::format("\t\t\t<key>type</key>\n\t\t\t<string>{}</string>\n", index % 2 ? "aufx" : "aumu");
        out += "\t\t\t<key>subtype</key>\n\t\t\t<string>Abcd</string>\n";
        out += "\t\t\t<key>manufacturer</key>\n\t\t\t<string>Vndr</string>\n";
        out += "\t\t\t<key>version</key>\n\t\t\t<integer>65536</integer>\n";
        out += "\t\t</dict>\n\t</array>\n";
    }
    out += "</dict>\n</plist>\n";
    return out;
}

std::string moduleInfo(int index, const std::string& name) {
    return fmt::format(R"({{
  "Name": "{0}",
  "Version": "1.0.0",
  "Factory Info": {{ "Vendor": "Vendor {1} Audio", "URL": "", "E-Mail": "", "Flags": {{ "Unicode": true }} }},
  "Compatibility": {{ "Classes": [] }},
  "Classes": [
    {{ "CID": "0123456789ABCDEF0123456789ABCDEF", "Category": "Audio Module Class", "Name": "{0}",
      "Vendor": "Vendor {1} Audio", "Version": "1.0.0", "SDKVersion": "VST 3.7.9",
      "Sub Categories": [ "{2}" ], "Class Flags": 0, "Cardinality": 2147483647, "Snd Flags": 0 }}
  ]
}}
)",
                       name, index / 15, index % 2 ? "Fx" : "Instrument");
}

/// A synthetic library of `count` plug-ins in a fresh root and home.
struct Library {
    test::TempDir dir;
    PathContext context{(dir / "root").string(), (dir / "home").string()};
    int count = 0;

    explicit Library(int count) : count(count) {
        const std::array<const fs::path*, 3> executables{&test::MachOFixtures::universal(),
                                                         &test::MachOFixtures::thinArm64(),
                                                         &test::MachOFixtures::developerSignedUniversal()};
        std::map<int, std::vector<std::string>> receiptPaths; // receipt number to paths below the root
        std::string dawList = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PluginSettings>\n";
        for (int i = 0; i < count; ++i) {
            const FormatFolder& format = kFormats[i % kFormats.size()];
            const bool user = i % 4 == 3;
            const std::string name = fmt::format("Product {}", i / 5);
            std::string relative = format.folder;
            if (i % 2) relative += fmt::format("/Vendor {}", i / 15);
            relative += fmt::format("/{}.{}", name, format.extension);
            const fs::path bundle = fs::path(user ? context.home : context.systemRoot) / relative;
            const fs::path contents = bundle / "Contents";
            const bool audioUnit = i % kFormats.size() == 1;
            test::writeFile(contents / "Info.plist", infoPlist(i, name, audioUnit));
            test::writeFile(contents / "PkgInfo", "BNDL????");
            fs::create_directories(contents / "MacOS");
            fs::copy_file(*executables[i % executables.size()], contents / "MacOS" / name);
            if (i % kFormats.size() == 0) test::writeFile(contents / "Resources/moduleinfo.json", moduleInfo(i, name));
            for (int p = 0; p < 3; ++p)
                test::writeFile(contents / fmt::format("Resources/Presets/Factory {}.preset", p),
                                std::string(512, static_cast<char>('a' + p)));
            if (!user) {
                auto& paths = receiptPaths[i / 8];
                for (const char* inner : {"", "/Contents", "/Contents/Info.plist", "/Contents/PkgInfo",
                                          "/Contents/MacOS", "/Contents/Resources"})
                    paths.push_back(relative + inner);
                paths.push_back(relative + "/Contents/MacOS/" + name);
            }
            if (i % 7 == 2)
                dawList += fmt::format("  <Section path=\"/{}\">\n    <ClassDescription category=\"{}\"/>\n"
                                       "  </Section>\n",
                                       relative, i % 2 ? "AudioEffect" : "AudioSynth");
        }
        dawList += "</PluginSettings>\n";
        test::writeFile(fs::path(context.home) / "Library/Application Support/PreSonus/Studio One 6/x64/"
                                                 "Plugins-x64.settings",
                        dawList);

        const fs::path receipts = context.receiptsDirectory();
        for (int r = 0; r < count / 8; ++r) {
            bench::writeSyntheticReceipt(receipts, r, receiptPaths[r]);
        }
    }
};

// ---- The minimal walk ----

struct WalkCounts {
    size_t folders = 0;
    size_t files = 0;
    size_t bytes = 0;
};

bool isPlugin(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string extension = name.substr(dot + 1);
    return std::any_of(kFormats.begin(), kFormats.end(),
                       [&](const FormatFolder& f) { return extension == f.extension; });
}

size_t readUpTo(const std::string& path, char* buffer, size_t size, bool whole) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n <= 0) break;
        total += static_cast<size_t>(n);
        if (!whole) break;
    }
    ::close(fd);
    return total;
}

/// Lists `folder` and stats every entry; descends everywhere below a plug-in, and outside one into folders.
void walk(const std::string& folder, bool insidePlugin, WalkCounts& counts) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    ++counts.folders;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        const std::string child = folder + "/" + name;
        struct stat st {};
        if (::lstat(child.c_str(), &st) != 0) continue;
        ++counts.files;
        if (!S_ISDIR(st.st_mode)) continue;
        const bool plugin = !insidePlugin && isPlugin(name);
        if (plugin) {
            static std::array<char, 65536> buffer; // one thread
            counts.bytes += readUpTo(child + "/Contents/Info.plist", buffer.data(), buffer.size(), true);
            const std::string macos = child + "/Contents/MacOS";
            if (DIR* exe = ::opendir(macos.c_str())) {
                while (const dirent* entry = ::readdir(exe))
                    if (entry->d_name[0] != '.')
                        counts.bytes += readUpTo(macos + "/" + entry->d_name, buffer.data(), 4096, false);
                ::closedir(exe);
            }
        }
        walk(child, insidePlugin || plugin, counts);
    }
}

WalkCounts minimalWalk(const PathContext& context) {
    WalkCounts counts;
    for (const auto& location : context.formatLocations()) walk(location.path, false, counts);
    return counts;
}

// ---- The fair walk: the bytes the scan reads, on as many threads ----

/// Lists `folder` recursively and stats every entry (the allocated size of a bundle). Adds the entries.
void statBelow(const std::string& folder, WalkCounts& counts) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    ++counts.folders;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.' || (entry->d_name[1] && entry->d_name[1] != '.')) names.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const std::string& name : names) {
        const std::string child = folder + "/" + name;
        struct stat st {};
        if (::lstat(child.c_str(), &st) != 0) continue;
        ++counts.files;
        if (S_ISDIR(st.st_mode)) statBelow(child, counts);
    }
}

/// The plug-in bundles below `folder`, as the scan finds them (listing and stat of every folder outside a bundle).
void findPlugins(const std::string& folder, std::vector<std::string>& plugins, WalkCounts& counts) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    ++counts.folders;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const std::string& name : names) {
        const std::string child = folder + "/" + name;
        if (isPlugin(name)) {
            plugins.push_back(child);
            continue;
        }
        struct stat st {};
        if (::lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) findPlugins(child, plugins, counts);
    }
}

/// One plug-in as the inspector reads it: the Info.plist, the moduleinfo.json, each executable whole (header,
/// load commands and the signature with its certificates make up nearly all of these small files), and a stat of
/// everything inside.
void readPlugin(const std::string& bundle, std::vector<char>& buffer, WalkCounts& counts) {
    counts.bytes += readUpTo(bundle + "/Contents/Info.plist", buffer.data(), buffer.size(), true);
    counts.bytes += readUpTo(bundle + "/Contents/Resources/moduleinfo.json", buffer.data(), buffer.size(), true);
    const std::string macos = bundle + "/Contents/MacOS";
    if (DIR* exe = ::opendir(macos.c_str())) {
        while (const dirent* entry = ::readdir(exe))
            if (entry->d_name[0] != '.')
                counts.bytes += readUpTo(macos + "/" + entry->d_name, buffer.data(), buffer.size(), true);
        ::closedir(exe);
    }
    statBelow(bundle, counts);
}

/// The same bytes as the scan reads (every plug-in as above, every receipt and bill of materials whole, the DAW
/// list) on as many threads as the scan's inspection uses.
WalkCounts fairWalk(const Library& lib) {
    WalkCounts total;
    std::vector<std::string> items;
    for (const auto& location : lib.context.formatLocations()) findPlugins(location.path, items, total);
    const size_t pluginCount = items.size();
    if (DIR* dir = ::opendir(lib.context.receiptsDirectory().c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') items.push_back(lib.context.receiptsDirectory() + "/" + entry->d_name);
        ::closedir(dir);
    }
    items.push_back(lib.context.home + "/Library/Application Support/PreSonus/Studio One 6/x64/Plugins-x64.settings");

    const size_t threads = ConcurrentMap::windowFor(ConcurrentMap::activeProcessorCount());
    std::atomic<size_t> next{0};
    std::vector<WalkCounts> counts(threads);
    std::vector<std::thread> workers;
    for (size_t t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // On the heap: a large thread-local buffer would enlarge every thread of the process, the scan's too.
            std::vector<char> buffer(1 << 16);
            for (size_t i = next++; i < items.size(); i = next++) {
                if (i < pluginCount)
                    readPlugin(items[i], buffer, counts[t]);
                else
                    counts[t].bytes += readUpTo(items[i], buffer.data(), buffer.size(), true);
            }
        });
    for (auto& worker : workers) worker.join();
    for (const auto& c : counts) {
        total.folders += c.folders;
        total.files += c.files;
        total.bytes += c.bytes;
    }
    return total;
}

// ---- Memory ----

/// A line of /proc/self/status in kilobytes ("VmHWM", "VmRSS"); 0 when unreadable.
long statusKilobytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(key + ":")) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    return 0;
}

/// Starts a new peak: the kernel sets the high-water mark back to the current resident size.
bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

// ---- Runs and the table ----

/// Processor seconds of the whole process (every thread), user and system.
double processSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Row {
    std::vector<double> scan, walk, fair;          ///< wall-clock seconds per run
    std::vector<double> scanCPU, walkCPU, fairCPU; ///< processor seconds per run, all threads
    std::vector<double> ratio;                     ///< scan / walk of each pair of runs
    std::vector<double> fairRatio, fairCPURatio;   ///< scan / fair walk of each run, wall and processor time
    long peakKilobytes = 0;
    size_t plugins = 0;
    size_t products = 0;
};
std::map<int, Row> gRows;

Library& library(int count) {
    static std::map<int, std::unique_ptr<Library>> libraries;
    auto& slot = libraries[count];
    if (!slot) {
        slot = std::make_unique<Library>(count);
        // Warm the page cache for both contenders.
        minimalWalk(slot->context);
        benchmark::DoNotOptimize(scan(slot->context));
    }
    return *slot;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

/// One run of the minimal walk, timed.
void timeWalk(const Library& lib, Row& row) {
    const double cpuStart = processSeconds();
    const auto start = std::chrono::steady_clock::now();
    WalkCounts counts = minimalWalk(lib.context);
    row.walk.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    row.walkCPU.push_back(processSeconds() - cpuStart);
    benchmark::DoNotOptimize(counts);
}

/// One run of the fair walk, timed.
void timeFairWalk(const Library& lib, Row& row) {
    const double cpuStart = processSeconds();
    const auto start = std::chrono::steady_clock::now();
    WalkCounts counts = fairWalk(lib);
    row.fair.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    row.fairCPU.push_back(processSeconds() - cpuStart);
    benchmark::DoNotOptimize(counts);
}

/// Each iteration walks the tree minimally and then scans it, so that both meet the machine in the same state;
/// the benchmark's time is the scan's.
void BM_Scan(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const Library& lib = library(count);
    Row& row = gRows[count];
    for (auto _ : state) {
        timeWalk(lib, row);
        timeFairWalk(lib, row);
        const bool reset = resetPeak();
        const long before = statusKilobytes("VmRSS");
        const double cpuStart = processSeconds();
        const auto start = std::chrono::steady_clock::now();
        ScanResult result = scan(lib.context);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        row.scanCPU.push_back(processSeconds() - cpuStart);
        const long peak = statusKilobytes("VmHWM") - before;
        state.SetIterationTime(seconds);
        row.scan.push_back(seconds);
        row.ratio.push_back(seconds / row.walk.back());
        row.fairRatio.push_back(seconds / row.fair.back());
        row.fairCPURatio.push_back(row.scanCPU.back() / row.fairCPU.back());
        if (reset) row.peakKilobytes = std::max(row.peakKilobytes, peak);
        row.products = result.products.size();
        row.plugins = 0;
        for (const auto& product : result.products) row.plugins += product.instances.size();
        benchmark::DoNotOptimize(result);
    }
    state.counters["plugins/s"] =
        benchmark::Counter(static_cast<double>(row.plugins) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["peak_MB"] = static_cast<double>(row.peakKilobytes) / 1024.0;
    state.counters["walk_ms"] = median(row.walk) * 1e3;
    state.counters["scan/walk"] = median(row.ratio);
}

// Sizes and iterations, from MVNL_SCAN_SIZES ("1000:15,4000:7,20000:3"; an iteration count may be left out).
std::vector<std::pair<int, int>> benchmarkSizes() {
    const char* text = std::getenv("MVNL_SCAN_SIZES");
    std::string list = text && *text ? text : "1000:15,4000:7,20000:3";
    std::vector<std::pair<int, int>> sizes;
    size_t at = 0;
    while (at < list.size()) {
        const size_t comma = std::min(list.find(',', at), list.size());
        const std::string item = list.substr(at, comma - at);
        const int count = std::atoi(item.c_str());
        const size_t colon = item.find(':');
        const int iterations = colon == std::string::npos ? 5 : std::atoi(item.c_str() + colon + 1);
        if (count > 0 && iterations > 0) sizes.emplace_back(count, iterations);
        at = comma + 1;
    }
    return sizes;
}

void registerBenchmarks() {
    for (const auto& [count, iterations] : benchmarkSizes())
        benchmark::RegisterBenchmark(fmt::format("BM_Scan/{}", count).c_str(), BM_Scan)
            ->Arg(count)
            ->Iterations(iterations)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
}

void printTable() {
    std::printf("\n| Plug-ins | Products | Scan (ms) | Plug-ins/s | Peak memory (MB) | Minimal walk (ms) | "
                "Scan / walk | Fair walk (ms) | Scan / fair walk | Scan CPU (ms) | Fair walk CPU (ms) | "
                "Scan / fair walk, CPU |\n"
                "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    std::map<int, double> scans, cpus;
    for (const auto& [count, row] : gRows) {
        if (row.scan.empty() || row.walk.empty() || row.fair.empty()) continue;
        const double scan = median(row.scan), walked = median(row.walk);
        scans[count] = scan;
        cpus[count] = median(row.scanCPU);
        std::printf("| %zu | %zu | %.1f | %.0f | %.1f | %.1f | %.2f | %.1f | %.2f | %.0f | %.0f | %.2f |\n",
                    row.plugins, row.products, scan * 1e3, static_cast<double>(row.plugins) / scan,
                    static_cast<double>(row.peakKilobytes) / 1024.0, walked * 1e3, median(row.ratio),
                    median(row.fair) * 1e3, median(row.fairRatio), median(row.scanCPU) * 1e3, median(row.fairCPU) * 1e3,
                    median(row.fairCPURatio));
    }
    if (scans.count(1000) && scans.count(4000))
        std::printf("\nScan of 4000 / scan of 1000: %.2f wall, %.2f CPU\n", scans[4000] / scans[1000],
                    cpus[4000] / cpus[1000]);
    if (scans.count(4000) && scans.count(20000))
        std::printf("Scan of 20000 / scan of 4000: %.2f wall, %.2f CPU\n", scans[20000] / scans[4000],
                    cpus[20000] / cpus[4000]);
}

} // namespace

int main(int argc, char** argv) {
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTable();
    return 0;
}
