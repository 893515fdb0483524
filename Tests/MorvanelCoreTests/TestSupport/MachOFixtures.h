#pragma once

// Real Mach-O files for tests, compiled once per test process with the cross toolchain (clang for the macOS
// targets, the ld64 flavour of lld, llvm-lipo) into a temporary folder that lives until the process ends, and
// small header tables built in memory for the edge cases. Copy a fixture before changing it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace morvanel::test {

struct MachOFixtures {
    /// A thin arm64 bundle (MH_BUNDLE) carrying the ad-hoc signature the linker writes.
    static const std::filesystem::path& thinArm64();
    /// A thin x86_64 bundle, unsigned.
    static const std::filesystem::path& thinX86_64();
    /// `thinX86_64` and `thinArm64` joined into one universal file.
    static const std::filesystem::path& universal();
    /// `thinArm64` re-signed by `TestSigner` with the default identity (team "ABCDE12345").
    static const std::filesystem::path& developerSignedArm64();
    /// `developerSignedArm64` joined with `thinX86_64` into one universal file.
    static const std::filesystem::path& developerSignedUniversal();

    /// Compiles C `source` into a Mach-O bundle for `target` ("arm64-apple-macos11", "x86_64-apple-macos10.13");
    /// throws std::runtime_error with the tool's output on failure.
    static void compile(const std::string& target, const std::string& source, const std::filesystem::path& output,
                        const std::vector<std::string>& extraArguments = {});
    /// Joins thin files into a universal file with llvm-lipo.
    static void lipoCreate(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output);

    /// Runs a program (no shell) and returns its exit status; its standard output goes to `output` when given,
    /// standard error is appended to it.
    static int run(const std::vector<std::string>& argv, std::string* output = nullptr);

    // Header tables in memory.

    /// A thin header: magic, cpu type, cpu subtype (and, with `is64`, the rest of a 32-byte header, zeroed).
    static std::string thinHeader(uint32_t cpuType, uint32_t subtype, bool bigEndian, bool is64 = true);

    struct FatEntry {
        uint32_t cpuType = 0;
        uint32_t subtype = 0;
        uint64_t offset = 0;
        uint64_t size = 0;
    };
    /// A universal table (big-endian) with the given entries; `count` overrides the stored entry count.
    static std::string fatHeader(const std::vector<FatEntry>& entries, bool is64 = false, int64_t count = -1);
};

} // namespace morvanel::test
