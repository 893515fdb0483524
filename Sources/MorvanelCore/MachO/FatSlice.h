#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace morvanel {

/// One entry of a universal Mach-O file's architecture table, as stored.
struct FatSlice {
    uint32_t cpuType = 0;
    uint32_t subtype = 0; ///< capability bits of the top byte included
    uint64_t offset = 0;  ///< where the slice begins in the file
    uint64_t size = 0;    ///< the slice's length in bytes

    friend bool operator==(const FatSlice&, const FatSlice&) = default;
};

} // namespace morvanel

template <>
struct std::hash<morvanel::FatSlice> {
    size_t operator()(const morvanel::FatSlice& s) const noexcept {
        size_t h = std::hash<uint64_t>{}((uint64_t(s.cpuType) << 32) | s.subtype);
        h ^= std::hash<uint64_t>{}(s.offset) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h ^= std::hash<uint64_t>{}(s.size) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};
