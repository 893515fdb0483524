// The reduced copy of a large universal plug-in against a plain `cp -r` of the same bundle.
//
// The bundle is built once: a universal main executable whose two slices each carry an extra code section, a
// large resource, the usual small resources and a versioned framework, every part signed and sealed by the test
// signer. Each round makes a `cp -r` of it and a reduced copy (copy with every universal executable thinned, then
// the copy's signature verified) into fresh destinations on the same file system, one right after the other, in
// alternating order, each after a `sync`: both run in the same time window, read a source that is in the page cache
// and write files that are not there yet. The first round only warms up. Printed: the bundle's size, the median of
// each, the median of the per-round ratios reduced copy / cp -r with their lowest and highest, the verification's
// share, and the load average before and after.
//
//     ReducedCopyBenchmark [megabytes of code per slice] [megabytes of resources] [rounds]

#include "MorvanelCore/Platform/CodeSignatureVerifier.h"
#include "MorvanelCore/Removal/ArmThinner.h"

#include "TestSupport/MachOFixtures.h"
#include "TestSupport/SignedBundle.h"
#include "TestSupport/TestSupport.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace morvanel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

uint64_t bytesBelow(const fs::path& root) {
    uint64_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && !entry.is_symlink()) total += entry.file_size();
    return total;
}

std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five;
    file >> one >> five;
    return one + " / " + five;
}

/// A signature checker that records how long the verification took.
class TimedChecker final : public SignatureChecker {
public:
    mutable double milliseconds = 0;
    bool isValid(const std::string& path) const override {
        const auto start = Clock::now();
        const bool valid = CodeSignatureVerifier::isValid(path);
        milliseconds = millisecondsSince(start);
        return valid;
    }
};

} // namespace

int main(int argc, char** argv) {
    const size_t codeMB = argc > 1 ? size_t(std::atoi(argv[1])) : 60;
    const size_t resourceMB = argc > 2 ? size_t(std::atoi(argv[2])) : 80;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 7;

    test::TempDir dir;
    const fs::path source = dir / "Synth.vst3";
    test::SignedBundle::Options options;
    options.codeBytes = codeMB << 20;
    options.resourceBytes = resourceMB << 20;
    test::SignedBundle::build(source, options);
    if (auto failure = CodeSignatureVerifier::failure(source.string())) {
        fmt::print(stderr, "the benchmark bundle does not verify: {}\n", *failure);
        return 1;
    }
    const uint64_t size = bytesBelow(source);

    const std::string loadBefore = loadAverage();
    std::vector<double> cp, reduced, verify, ratios;
    TimedChecker checker;
    for (int round = 0; round <= rounds; ++round) {
        const fs::path plain = dir / fmt::format("cp{}", round) / "Synth.vst3";
        const fs::path copy = dir / fmt::format("reduced{}", round) / "Synth.vst3";
        fs::create_directories(plain.parent_path());
        double cpTime = 0, reducedTime = 0;
        const auto runCp = [&] {
            ::sync(); // each copy starts with nothing left to write back from the one before
            const auto start = Clock::now();
            if (test::MachOFixtures::run({"cp", "-r", source.string(), plain.string()}) != 0) {
                fmt::print(stderr, "cp -r failed\n");
                std::exit(1);
            }
            cpTime = millisecondsSince(start);
        };
        const auto runReduced = [&] {
            ::sync();
            const auto start = Clock::now();
            ArmThinner::reducedCopy(source.string(), copy.string(), checker);
            reducedTime = millisecondsSince(start);
        };
        if (round % 2) {
            runCp();
            runReduced();
        } else {
            runReduced();
            runCp();
        }
        fs::remove_all(plain.parent_path());
        fs::remove_all(copy.parent_path());
        if (round == 0) continue; // the first round warms the page cache
        cp.push_back(cpTime);
        reduced.push_back(reducedTime);
        verify.push_back(checker.milliseconds);
        ratios.push_back(reducedTime / cpTime);
    }

    fmt::print("| Bundle (MB) | cp -r (ms) | Reduced copy (ms) | of which verification (ms) | Reduced / cp -r "
               "(lowest-highest) | Load before, after |\n");
    fmt::print("|---:|---:|---:|---:|---:|---|\n");
    fmt::print("| {:.0f} | {:.1f} | {:.1f} | {:.1f} | {:.2f} ({:.2f}-{:.2f}) | {}, {} |\n", double(size) / 1e6,
               median(cp), median(reduced), median(verify), median(ratios),
               *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
               loadBefore, loadAverage());
    return 0;
}
