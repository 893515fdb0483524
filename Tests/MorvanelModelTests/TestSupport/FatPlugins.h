#pragma once

// Universal plug-in bundles written byte by byte, for the Intel-part review: only their headers are read, so no
// toolchain is needed.

#include <cstdint>
#include <filesystem>

namespace morvanel::test {

/// Writes a bundle at `bundle` (a resource file and `Contents/MacOS/<stem>`) whose executable is a universal file:
/// a 300-byte table, an x86_64 slice of `intel` bytes, then an arm64 slice of `arm` bytes. Returns what its Intel
/// part takes: every byte but the arm64 slice.
int64_t writeFatPlugin(const std::filesystem::path& bundle, uint32_t intel, uint32_t arm);

} // namespace morvanel::test
