/*
 * Checks how Mach-O headers are read: which processor types a thin or fat file names, where a fat
 * file's slices lie, and how a set of architectures becomes one class. The header rules run on
 * byte strings from MachOFixtures with the file size passed as a number, so a slice above 4 GiB
 * needs no large file. Tests by path then cover file kinds and real sizes, and the last one
 * compares the slice table with what llvm-lipo reports and extracts.
 */
#include "MorvanelCore/MachO/CPUArchs.h"
#include "MorvanelCore/MachO/MachOReader.h"

#include "TestSupport/MachOFixtures.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unordered_set>

namespace morvanel {
namespace {

using test::MachOFixtures;
using Entry = MachOFixtures::FatEntry;
using Archs = std::set<CPUArch>;
using Slices = std::vector<FatSlice>;

// The 64-bit types add 0x01000000 to the 32-bit number, so kPPC 18 (0x12) gives kPPC64 0x01000012
// and kI386 7 gives kX86_64 0x01000007. kARM64_32 adds 0x02000000 to kARM instead.
constexpr uint32_t kARM64 = 0x0100000C, kARM64_32 = 0x0200000C, kX86_64 = 0x01000007, kI386 = 7, kARM = 12, kPPC = 18,
                   kPPC64 = 0x01000012;
constexpr uint32_t kSubtypeARM64E = 0x80000002; // arm64e with the pointer-authentication capability bit

std::span<const uint8_t> asBytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(CPUArchs, MapsCpuTypesAndMachineNames) {
    // Both arm64 and arm64_32 count as arm64, and both PowerPC widths as powerPC. 32-bit ARM, 0
    // and 0xFFFFFFFF map to other rather than failing.
    const std::vector<std::pair<uint32_t, CPUArch>> cases{
        {kARM64, CPUArch::arm64}, {kARM64_32, CPUArch::arm64}, {kX86_64, CPUArch::x86_64},
        {kI386, CPUArch::i386},   {kPPC, CPUArch::powerPC},    {kPPC64, CPUArch::powerPC},
        {kARM, CPUArch::other},   {0, CPUArch::other},         {0xFFFFFFFF, CPUArch::other}};
    for (const auto& [type, arch] : cases) EXPECT_EQ(CPUArchs::arch(type), arch) << std::hex << type;

    EXPECT_EQ(CPUArchs::machine("aarch64"), CPUArch::arm64);
    EXPECT_EQ(CPUArchs::machine("arm64"), CPUArch::arm64);
    EXPECT_EQ(CPUArchs::machine("x86_64"), CPUArch::x86_64);
    // An empty machine name is not an error: it falls back to x86_64.
    EXPECT_EQ(CPUArchs::machine(""), CPUArch::x86_64);
#if defined(__aarch64__)
    EXPECT_EQ(CPUArchs::machine(), CPUArch::arm64);
#elif defined(__x86_64__)
    EXPECT_EQ(CPUArchs::machine(), CPUArch::x86_64);
#endif
}

// One header with the answers of both readers. The bytes are just the start of a file, and
// fileSize is a separate claim about its length; nullopt means no answer, not an empty set or
// list.
struct HeaderCase {
    const char* name;
    std::string bytes;
    uint64_t fileSize;
    std::optional<Archs> architectures;
    std::optional<Slices> slices;
};

std::vector<HeaderCase> headerCases() {
    const uint64_t big = 1u << 20;
    // The largest count these cases accept. Only the last entry is arm64, so finding arm64 proves
    // the reader went on to entry 32. Its slice starts at 4096 * 32 = 131072, well inside the 1
    // MiB of big.
    std::vector<Entry> thirtyTwo;
    for (uint32_t i = 0; i < 32; ++i) thirtyTwo.push_back({i == 31 ? kARM64 : kPPC, 0, 4096 * (i + 1), 16});
    Slices thirtyTwoSlices;
    for (const auto& e : thirtyTwo) thirtyTwoSlices.push_back({e.cpuType, e.subtype, e.offset, e.size});
    // A fat header takes 8 bytes and each 32-bit entry 20, so the second entry starts at byte 28.
    // Cutting at 20 keeps the first cpu type but not its whole entry, cutting at 30 splits the
    // second cpu type, and cutting at 10 splits the first.
    const std::string twoEntries = MachOFixtures::fatHeader({{kX86_64, 3, 4096, 100}, {kARM64, 0, 16384, 100}}, false);

    // The readers differ in strictness: a cut table or a slice outside the file still yields the
    // architectures that can be read, but no slices at all. With a size of 5000, 4096 + 904 ends
    // exactly at the end and passes, while 905 ends at 5001 and fails. In the overflow case
    // 0xFFFFFFFFFFFFFFF0 + 0x20 wraps to 0x10, which a plain comparison of the sum would accept.
    return {
        {"thin arm64 little-endian", MachOFixtures::thinHeader(kARM64, 0, false), big, Archs{CPUArch::arm64},
         std::nullopt},
        {"thin x86_64 little-endian 32-bit magic", MachOFixtures::thinHeader(kX86_64, 3, false, false), big,
         Archs{CPUArch::x86_64}, std::nullopt},
        {"thin ppc big-endian", MachOFixtures::thinHeader(kPPC, 0, true, false), big, Archs{CPUArch::powerPC},
         std::nullopt},
        {"thin ppc64 big-endian", MachOFixtures::thinHeader(kPPC64, 0, true), big, Archs{CPUArch::powerPC},
         std::nullopt},
        {"thin 32-bit ARM", MachOFixtures::thinHeader(kARM, 9, false, false), big, Archs{CPUArch::other}, std::nullopt},
        {"thin header of exactly 8 bytes", MachOFixtures::thinHeader(kARM64, 0, false).substr(0, 8), big,
         Archs{CPUArch::arm64}, std::nullopt},
        {"7 bytes", MachOFixtures::thinHeader(kARM64, 0, false).substr(0, 7), big, std::nullopt, std::nullopt},
        {"empty", "", big, std::nullopt, std::nullopt},
        {"fat magic alone", MachOFixtures::fatHeader({}, false).substr(0, 4), big, std::nullopt, std::nullopt},
        {"other magic",
         std::string("\x7f"
                     "ELF\x02\x01\x01\x00",
                     8),
         big, std::nullopt, std::nullopt},
        {"32-bit table x86_64 + arm64", twoEntries, big, Archs{CPUArch::x86_64, CPUArch::arm64},
         Slices{{kX86_64, 3, 4096, 100}, {kARM64, 0, 16384, 100}}},
        {"64-bit table with offsets above 4 GiB",
         MachOFixtures::fatHeader({{kARM64, 0, 0x100000000ULL, 0x10}, {kX86_64, 3, 0x200000000ULL, 0x20}}, true),
         0x300000000ULL, Archs{CPUArch::arm64, CPUArch::x86_64},
         Slices{{kARM64, 0, 0x100000000ULL, 0x10}, {kX86_64, 3, 0x200000000ULL, 0x20}}},
        {"i386 + ppc", MachOFixtures::fatHeader({{kI386, 3, 4096, 10}, {kPPC, 0, 8192, 10}}), big,
         Archs{CPUArch::i386, CPUArch::powerPC}, Slices{{kI386, 3, 4096, 10}, {kPPC, 0, 8192, 10}}},
        {"count 0", MachOFixtures::fatHeader({}, false, 0), big, std::nullopt, std::nullopt},
        {"count 33", MachOFixtures::fatHeader(thirtyTwo, true, 33), big, std::nullopt, std::nullopt},
        {"count 32 in a 64-bit table", MachOFixtures::fatHeader(thirtyTwo, true), big,
         Archs{CPUArch::powerPC, CPUArch::arm64}, thirtyTwoSlices},
        {"table of 2 cut after 20 bytes", twoEntries.substr(0, 20), big, Archs{CPUArch::x86_64}, std::nullopt},
        {"table of 2 cut inside the second cpu type", twoEntries.substr(0, 30), big, Archs{CPUArch::x86_64},
         std::nullopt},
        {"table whose only entry is cut inside its cpu type", twoEntries.substr(0, 10), big, std::nullopt,
         std::nullopt},
        {"slice ending at the file's end", MachOFixtures::fatHeader({{kARM64, 0, 4096, 904}}), 5000,
         Archs{CPUArch::arm64}, Slices{{kARM64, 0, 4096, 904}}},
        {"slice one byte past the file's end", MachOFixtures::fatHeader({{kARM64, 0, 4096, 905}}), 5000,
         Archs{CPUArch::arm64}, std::nullopt},
        {"offset + size overflows 64 bits", MachOFixtures::fatHeader({{kARM64, 0, 0xFFFFFFFFFFFFFFF0ULL, 0x20}}, true),
         UINT64_MAX, Archs{CPUArch::arm64}, std::nullopt},
        {"offset past the file's end", MachOFixtures::fatHeader({{kARM64, 0, 6000, 0}}), 5000, Archs{CPUArch::arm64},
         std::nullopt},
        {"arm64e subtype kept as stored", MachOFixtures::fatHeader({{kARM64, kSubtypeARM64E, 16384, 64}}, true), big,
         Archs{CPUArch::arm64}, Slices{{kARM64, kSubtypeARM64E, 16384, 64}}},
        {"only unknown cpu types", MachOFixtures::fatHeader({{kARM, 9, 4096, 10}}), big, Archs{CPUArch::other},
         Slices{{kARM, 9, 4096, 10}}},
    };
}

TEST(MachOReader, HeaderCases) {
    for (const auto& c : headerCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MachOReader::architectures(asBytes(c.bytes)), c.architectures);
        EXPECT_EQ(MachOReader::fatSlices(asBytes(c.bytes), c.fileSize), c.slices);
    }
}

TEST(MachOReader, ClassifiesEveryRule) {
    using A = CPUArch;
    // arm64 next to either Intel type is universal, even when that type is just i386. powerPC
    // decides the class only when neither arm64 nor Intel is present; other alone and the empty
    // set are both unknown.
    const std::vector<std::pair<Archs, ArchClass>> cases{
        {{A::arm64, A::x86_64}, ArchClass::universal},
        {{A::arm64, A::x86_64, A::i386, A::powerPC}, ArchClass::universal},
        {{A::x86_64}, ArchClass::intel},
        {{A::x86_64, A::i386, A::powerPC}, ArchClass::intel},
        {{A::arm64, A::i386}, ArchClass::universal},
        {{A::arm64}, ArchClass::arm},
        {{A::arm64, A::powerPC, A::other}, ArchClass::arm},
        {{A::i386}, ArchClass::intel},
        {{A::i386, A::powerPC}, ArchClass::intel},
        {{A::powerPC}, ArchClass::legacy},
        {{A::powerPC, A::other}, ArchClass::legacy},
        {{A::other}, ArchClass::unknown},
        {{}, ArchClass::unknown},
    };
    for (const auto& [set, expected] : cases) {
        std::ostringstream name;
        for (A a : set) name << rawValue(a) << ' ';
        EXPECT_EQ(MachOReader::classify(set), expected) << name.str();
    }
}

TEST(MachOReader, FatSliceEqualityAndHashCoverEveryField) {
    const FatSlice base{kARM64, 0, 4096, 100};
    std::unordered_set<FatSlice> set{base};
    // Each copy differs from base in exactly one field, so an equality that skipped a field would
    // fail for that copy and leave the set short of five.
    for (FatSlice changed : {FatSlice{kX86_64, 0, 4096, 100}, FatSlice{kARM64, 2, 4096, 100},
                             FatSlice{kARM64, 0, 8192, 100}, FatSlice{kARM64, 0, 4096, 101}}) {
        EXPECT_NE(changed, base);
        set.insert(changed);
    }
    EXPECT_EQ(set.size(), 5u);
    EXPECT_TRUE(set.contains(FatSlice{kARM64, 0, 4096, 100}));
}

TEST(MachOReader, PathReadersTakeRegularFilesOnly) {
    test::TempDir dir;
    test::writeFile(dir / "seven", MachOFixtures::thinHeader(kARM64, 0, false).substr(0, 7));
    test::writeFile(dir / "empty", "");
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // reader that simply opened it would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const char* name : {"seven", "empty", "missing", "fifo", "."}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(MachOReader::architectures((dir / name).string()));
        EXPECT_FALSE(MachOReader::fatSlices((dir / name).string()));
    }
}

TEST(MachOReader, FatSlicesAtPathCheckAgainstTheFileSize) {
    test::TempDir dir;
    // A 64-bit table of 32 entries lies inside the first 4096 bytes; the slices are checked against the whole
    // file's size, not against what was read.
    for (uint64_t lastSize : {8192u, 8193u}) {
        // These 31 slices span 4096 to 8192 and are valid in both rounds. The last entry decides:
        // from offset 0, size 8192 ends at the file's end and 8193 is one byte past it.
        std::vector<Entry> entries(31, Entry{kARM64, 0, 4096, 4096});
        entries.push_back({kX86_64, 3, 0, lastSize});
        std::string bytes = MachOFixtures::fatHeader(entries, true);
        // The table takes 8 + 32 * 32 = 1032 bytes; the padding brings the file to the 8192 bytes
        // the slices are measured against.
        bytes.resize(8192, '\0');
        test::writeFile(dir / "fat", bytes);
        const auto slices = MachOReader::fatSlices((dir / "fat").string());
        if (lastSize == 8192) {
            ASSERT_TRUE(slices);
            EXPECT_EQ(slices->size(), 32u);
            EXPECT_EQ(slices->back(), (FatSlice{kX86_64, 3, 0, 8192}));
        } else {
            // One bad slice discards the whole list, the 31 good ones included.
            EXPECT_FALSE(slices);
        }
    }
}

// The real files the cross toolchain builds.
TEST(MachOReader, RealFiles) {
    const auto arm = MachOFixtures::thinArm64().string();
    const auto intel = MachOFixtures::thinX86_64().string();
    const auto universal = MachOFixtures::universal().string();

    EXPECT_EQ(MachOReader::architectures(arm), Archs{CPUArch::arm64});
    EXPECT_EQ(MachOReader::classify(*MachOReader::architectures(arm)), ArchClass::arm);
    EXPECT_FALSE(MachOReader::fatSlices(arm));
    EXPECT_EQ(MachOReader::architectures(intel), Archs{CPUArch::x86_64});
    EXPECT_EQ(MachOReader::classify(*MachOReader::architectures(intel)), ArchClass::intel);
    EXPECT_EQ(MachOReader::architectures(universal), (Archs{CPUArch::arm64, CPUArch::x86_64}));
    EXPECT_EQ(MachOReader::classify(*MachOReader::architectures(universal)), ArchClass::universal);

    // The table matches llvm-lipo: the same architectures in the same order, and each slice's bytes are exactly
    // the thin file that llvm-lipo extracts for that architecture.
    const auto slices = MachOReader::fatSlices(universal);
    ASSERT_TRUE(slices);
    std::string archs;
    ASSERT_EQ(MachOFixtures::run({MVNL_LIPO, "-archs", universal}, &archs), 0);
    std::istringstream names(archs);
    const std::string whole = test::readFile(universal);
    test::TempDir dir;
    size_t index = 0;
    for (std::string name; names >> name; ++index) {
        SCOPED_TRACE(name);
        // Stops before indexing past the list if the reader found fewer slices than llvm-lipo
        // names; the count after the loop catches the opposite case.
        ASSERT_LT(index, slices->size());
        const FatSlice& slice = (*slices)[index];
        EXPECT_EQ(rawValue(CPUArchs::arch(slice.cpuType)), name);
        const auto thin = dir / name;
        ASSERT_EQ(MachOFixtures::run({MVNL_LIPO, universal, "-thin", name, "-output", thin.string()}), 0);
        EXPECT_EQ(whole.substr(slice.offset, slice.size), test::readFile(thin));
        // The extracted file must also equal the thin fixture, which ties the slice to known input
        // and not just to llvm-lipo's output.
        EXPECT_EQ(test::readFile(thin), test::readFile(name == "arm64" ? arm : intel));
    }
    EXPECT_EQ(index, slices->size());
}

} // namespace
} // namespace morvanel
