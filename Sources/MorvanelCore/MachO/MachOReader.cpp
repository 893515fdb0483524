#include "MorvanelCore/MachO/MachOReader.h"

#include "MorvanelCore/MachO/CPUArchs.h"
#include "MorvanelCore/Support/ByteReader.h"
#include "MorvanelCore/Support/FileBytes.h"
#include "MorvanelCore/Support/RegularFile.h"

namespace morvanel {

namespace {

bool isFatMagic(uint32_t magic) {
    return magic == MachOReader::kFatMagic || magic == MachOReader::kFatMagic64;
}

size_t entrySize(uint32_t fatMagic) {
    return fatMagic == MachOReader::kFatMagic64 ? MachOReader::kFatEntrySize64 : MachOReader::kFatEntrySize;
}

bool countAcceptable(uint32_t count) {
    return count != 0 && count <= MachOReader::kMaxFatArchitectures;
}

} // namespace

std::optional<std::set<CPUArch>> MachOReader::architectures(const std::string& path) {
    const auto bytes = FileBytes::prefix(path, kHeaderReadLimit);
    if (!bytes || bytes->empty()) return std::nullopt;
    return architectures(std::span<const uint8_t>(*bytes));
}

std::optional<std::set<CPUArch>> MachOReader::architectures(std::span<const uint8_t> data) {
    const ByteReader in(data);
    if (in.size() < 8) return std::nullopt;
    const uint32_t magic = *in.u32be(0);
    if (isFatMagic(magic)) {
        const uint32_t count = *in.u32be(4);
        if (!countAcceptable(count)) return std::nullopt;
        const size_t stride = entrySize(magic);
        std::set<CPUArch> found;
        for (uint32_t i = 0; i < count; ++i) {
            const auto cpuType = in.u32be(kFatHeaderSize + size_t(i) * stride);
            if (!cpuType) break;
            found.insert(CPUArchs::arch(*cpuType));
        }
        if (found.empty()) return std::nullopt;
        return found;
    }
    if (magic == kMagic32Swapped || magic == kMagic64Swapped) return std::set<CPUArch>{CPUArchs::arch(*in.u32le(4))};
    if (magic == kMagic32 || magic == kMagic64) return std::set<CPUArch>{CPUArchs::arch(*in.u32be(4))};
    return std::nullopt;
}

std::optional<std::vector<FatSlice>> MachOReader::fatSlices(const std::string& path) {
    const auto file = RegularFile::open(path);
    if (!file) return std::nullopt;
    const auto bytes = file->read(0, kHeaderReadLimit);
    if (!bytes || bytes->empty()) return std::nullopt;
    const auto size = file->size();
    if (!size) return std::nullopt;
    return fatSlices(std::span<const uint8_t>(*bytes), *size);
}

std::optional<std::vector<FatSlice>> MachOReader::fatSlices(std::span<const uint8_t> data, uint64_t fileSize) {
    const ByteReader in(data);
    const auto magic = in.u32be(0);
    if (!magic || !isFatMagic(*magic)) return std::nullopt;
    const auto count = in.u32be(4);
    if (!count || !countAcceptable(*count)) return std::nullopt;
    const bool wide = *magic == kFatMagic64;
    const size_t stride = entrySize(*magic);
    std::vector<FatSlice> slices;
    slices.reserve(*count);
    for (uint32_t i = 0; i < *count; ++i) {
        const size_t at = kFatHeaderSize + size_t(i) * stride;
        const auto cpuType = in.u32be(at);
        const auto subtype = in.u32be(at + 4);
        std::optional<uint64_t> offset, size;
        if (wide) {
            offset = in.u64be(at + 8);
            size = in.u64be(at + 16);
        } else {
            if (auto o = in.u32be(at + 8)) offset = *o;
            if (auto s = in.u32be(at + 12)) size = *s;
        }
        if (!cpuType || !subtype || !offset || !size) return std::nullopt;
        // offset + size > fileSize, with a sum that does not fit counting as greater.
        if (*offset > fileSize || *size > fileSize - *offset) return std::nullopt;
        slices.push_back(FatSlice{*cpuType, *subtype, *offset, *size});
    }
    return slices;
}

ArchClass MachOReader::classify(const std::set<CPUArch>& a) {
    const bool arm = a.contains(CPUArch::arm64);
    const bool x64 = a.contains(CPUArch::x86_64);
    const bool x86 = a.contains(CPUArch::i386);
    if (arm && x64) return ArchClass::universal;
    if (x64) return ArchClass::intel;
    if (arm && x86) return ArchClass::universal;
    if (arm) return ArchClass::arm;
    if (x86) return ArchClass::intel;
    if (a.contains(CPUArch::powerPC)) return ArchClass::legacy;
    return ArchClass::unknown;
}

} // namespace morvanel
