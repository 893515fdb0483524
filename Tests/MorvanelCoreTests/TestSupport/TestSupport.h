#pragma once

// Shared helpers of the core tests: a temporary folder removed at the end, and small file builders.

#include <filesystem>
#include <string>

namespace morvanel::test {

/// How long a test waits for an event before it gives up, in milliseconds. A waiting test returns as soon as the
/// event comes: this is only how long a test that already failed hangs, so it is long enough for a loaded 2-core
/// machine running the whole suite beside it. CTest's time limits for the suites lie well above it (300 s), so a wait
/// that gives up still says what it waited for.
constexpr int patienceMs = 120'000;

/// A fresh folder under the system's temporary folder, removed with everything in it when destroyed.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

/// Writes `bytes` to `path`, creating parent folders.
void writeFile(const std::filesystem::path& path, const std::string& bytes);
/// The whole content of a file ("" when it cannot be read).
std::string readFile(const std::filesystem::path& path);
/// Whether anything stands at `path`, a dangling link too.
bool present(const std::filesystem::path& path);
/// `text` with "&", "<" and ">" escaped, for a property list's strings and keys.
std::string xmlEscaped(const std::string& text);

/// The growth of this process's resident memory from the moment it is made: the kernel's high-water mark is set
/// back to the resident size then, and read later. Runs alone in its process (each test does, under CTest).
class ResidentGrowth {
public:
    ResidentGrowth();
    /// How far the resident size rose above its level at the start, at its highest, in bytes.
    long peakBytes() const;

private:
    long start_ = 0; ///< kilobytes
};

} // namespace morvanel::test
