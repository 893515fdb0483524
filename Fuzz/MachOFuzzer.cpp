// Feeds arbitrary bytes to the Mach-O header reader: both readers must return without fault, and what they
// return must agree (every slice lies inside the file size, and its architecture is among the architectures).
#include "MorvanelCore/MachO/CPUArchs.h"
#include "MorvanelCore/MachO/MachOReader.h"
#include "MorvanelCore/Support/ByteReader.h"

#include <cstdlib>

using namespace morvanel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    const auto archs = MachOReader::architectures(bytes);
    if (archs) (void)MachOReader::classify(*archs);

    // The file size: the input's own size, and a size taken from its last 8 bytes.
    uint64_t sizes[2] = {size, size >= 8 ? *ByteReader(data, size).u64be(size - 8) : 0};
    for (uint64_t fileSize : sizes) {
        const auto slices = MachOReader::fatSlices(bytes, fileSize);
        if (!slices) continue;
        if (!archs || slices->empty() || slices->size() > MachOReader::kMaxFatArchitectures) std::abort();
        for (const FatSlice& slice : *slices) {
            if (slice.offset > fileSize || slice.size > fileSize - slice.offset) std::abort();
            if (!archs->contains(CPUArchs::arch(slice.cpuType))) std::abort();
        }
    }
    return 0;
}
