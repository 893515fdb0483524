#pragma once

// A small file system of the test's own, for moves across file systems and for a disk that fills up: a tmpfs of
// a given size mounted on a fresh temporary folder while the object lives; or a ramfs, which keeps no extended
// attributes (and has no size). Mounting needs root (as on CI); the test is skipped where it cannot mount.
//
//     test::SmallFileSystem other(1536 * 1024);
//     MVNL_SKIP_WITHOUT(other);
//     test::writeFile(other / "Library/x", "...");

#include "TestSupport/TestSupport.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace morvanel::test {

class SmallFileSystem {
public:
    explicit SmallFileSystem(size_t bytes, const std::string& type = "tmpfs");
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    /// Why it could not be mounted.
    const std::string& reason() const { return reason_; }
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return dir_ / rel; }

private:
    TempDir dir_;
    bool mounted_ = false;
    std::string reason_;
};

} // namespace morvanel::test

/// Skips the test when its small file system could not be mounted.
#define MVNL_SKIP_WITHOUT(fileSystem)                                                                                  \
    do {                                                                                                               \
        if (!(fileSystem).mounted()) GTEST_SKIP() << "no file system of its own: " << (fileSystem).reason();           \
    } while (false)
