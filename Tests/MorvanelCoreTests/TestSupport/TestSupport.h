#pragma once

// Shared helpers of the core tests: a temporary folder removed at the end, and small file builders.

#include <filesystem>
#include <string>

namespace morvanel::test {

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

} // namespace morvanel::test
