#pragma once

// Small fixtures of the test host's audio tests.

#include <filesystem>
#include <string>

namespace morvanel::probebay::test {

/// A new folder in the temporary folder, named `prefix` and a random part; removed with its contents when
/// destroyed.
struct TempFolder {
    explicit TempFolder(const std::string& prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::filesystem::path path;
};

/// Writes `bytes` to `file`, making its folders first.
void writeFile(const std::filesystem::path& file, const std::string& bytes);

} // namespace morvanel::probebay::test
