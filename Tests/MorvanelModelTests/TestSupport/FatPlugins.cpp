/*
 * Builds a two-architecture Mach-O file in memory and writes it as a bundle's executable. The
 * table in front is big-endian and the slice headers are little-endian, and the offsets in the
 * table have to agree with the order in which the slices are appended.
 */
#include "TestSupport/FatPlugins.h"

#include "TestSupport/TestSupport.h"

#include <string>
#include <tuple>

namespace morvanel::test {
namespace {

constexpr uint32_t kArm64 = 0x0100000C, kX86_64 = 0x01000007;

void bigEndian(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += char((value >> shift) & 0xFF);
}

void littleEndian(std::string& out, uint32_t value) {
    for (int shift = 0; shift <= 24; shift += 8) out += char((value >> shift) & 0xFF);
}

/// A 64-bit Mach-O header for `cpu`, then `fill` up to `size` bytes.
std::string slice(uint32_t cpu, uint32_t subtype, uint32_t size, char fill) {
    std::string out;
    littleEndian(out, 0xFEEDFACF);
    littleEndian(out, cpu);
    littleEndian(out, subtype);
    out.resize(32, '\0');
    // A size under 32 would cut the header short.
    out.resize(size, fill);
    return out;
}

} // namespace

int64_t writeFatPlugin(const std::filesystem::path& bundle, uint32_t intel, uint32_t arm) {
    std::string bytes;
    bigEndian(bytes, 0xCAFEBABE);
    bigEndian(bytes, 2);
    // With intel 1000 and arm 2000, the slices start at 300 and 1300 and the file ends at 3300.
    for (const auto& [cpu, subtype, offset, size] :
         {std::tuple{kX86_64, 3u, 300u, intel}, std::tuple{kArm64, 0u, 300u + intel, arm}}) {
        bigEndian(bytes, cpu);
        bigEndian(bytes, subtype);
        bigEndian(bytes, offset);
        bigEndian(bytes, size);
        bigEndian(bytes, 2);
    }
    // The table takes 8 + 2 × 20 = 48 bytes; zeros fill the gap up to the first slice's offset.
    bytes.resize(300, '\0');
    writeFile(bundle / "Contents/MacOS" / bundle.stem(),
              bytes + slice(kX86_64, 3, intel, 'x') + slice(kArm64, 0, arm, 'a'));
    writeFile(bundle / "Contents/Resources/preset.txt", "gain = 1\n");
    return int64_t(300) + intel;
}

} // namespace morvanel::test
