#pragma once

#include "MorvanelCore/MachO/FatSlice.h"
#include "MorvanelCore/Model/ArchClass.h"
#include "MorvanelCore/Model/CPUArch.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace morvanel {

/// Reads just enough of a Mach-O file (thin or universal) to tell which processors it holds. Never reads more than
/// the first `kHeaderReadLimit` bytes of a file and never fails: anything that is not a readable Mach-O header
/// gives nullopt. Stateless; safe on any thread.
struct MachOReader {
    /// The most that is read from the start of a file.
    static constexpr size_t kHeaderReadLimit = 4096;
    /// The most entries a universal table may declare; a larger count is not a Mach-O header.
    static constexpr uint32_t kMaxFatArchitectures = 32;

    /// Thin Mach-O magics as read big-endian: native order of a big-endian file, and swapped (little-endian file).
    static constexpr uint32_t kMagic32 = 0xFEEDFACE;
    static constexpr uint32_t kMagic64 = 0xFEEDFACF;
    static constexpr uint32_t kMagic32Swapped = 0xCEFAEDFE;
    static constexpr uint32_t kMagic64Swapped = 0xCFFAEDFE;
    static constexpr uint32_t kFatMagic = 0xCAFEBABE;
    static constexpr uint32_t kFatMagic64 = 0xCAFEBABF;
    static constexpr size_t kFatHeaderSize = 8;
    static constexpr size_t kFatEntrySize = 20;
    static constexpr size_t kFatEntrySize64 = 32;

    /// The architectures of the file at `path` (a regular file; anything else gives nullopt).
    static std::optional<std::set<CPUArch>> architectures(const std::string& path);
    /// The architectures named by a header already read (typically the first 4096 bytes of a file). In a
    /// universal table, the entries are read until the first whose cpu type lies outside `data`.
    static std::optional<std::set<CPUArch>> architectures(std::span<const uint8_t> data);

    /// The table of the universal file at `path`, every slice checked against the file's size.
    static std::optional<std::vector<FatSlice>> fatSlices(const std::string& path);
    /// The table of a universal header already read, every slice checked against `fileSize`; one entry outside
    /// `data` or past `fileSize` gives nullopt for the whole table.
    static std::optional<std::vector<FatSlice>> fatSlices(std::span<const uint8_t> data, uint64_t fileSize);

    /// The class of a set of architectures.
    static ArchClass classify(const std::set<CPUArch>& architectures);
};

} // namespace morvanel
