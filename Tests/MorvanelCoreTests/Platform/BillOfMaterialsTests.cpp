#include "MorvanelCore/Platform/BillOfMaterials.h"

#include "TestSupport/BomWriter.h"
#include "TestSupport/TestSupport.h"
#include "TestSupport/Unprivileged.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

// A limit on address space does not suit AddressSanitizer, which reserves its shadow memory up front.
#if defined(__SANITIZE_ADDRESS__)
#define MVNL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MVNL_ADDRESS_SANITIZER 1
#endif
#endif

namespace morvanel {
namespace {

using test::BomImage;
using test::BomWriter;

BillOfMaterials::Listing readImage(const std::string& bytes) {
    return BillOfMaterials::read({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

const std::vector<std::string> kPaths{
    "Library/Audio/Plug-Ins/VST3/Synth.vst3/Contents/Info.plist",
    "Library/Audio/Plug-Ins/VST3/Synth.vst3/Contents/MacOS/Synth",
    "Library/Audio/Plug-Ins/Components/Synth.component",
    "Applications/Synth Ünïcode.app",
};

TEST(BillOfMaterials, ListsPathsInTreeOrderLikeTheTool) {
    const auto listing = readImage(BomWriter::bytes({"a/b", "c"}));
    ASSERT_TRUE(listing.ok()) << listing.error;
    EXPECT_EQ(listing.lines, (std::vector<std::string>{".", "./a", "./a/b", "./c"}));

    const auto nested = readImage(BomWriter::bytes(kPaths));
    ASSERT_TRUE(nested.ok()) << nested.error;
    EXPECT_EQ(nested.lines, BomWriter::expectedLines(kPaths));
    EXPECT_EQ(nested.lines.size(), 14u); // "." and every folder on the way, once
}

TEST(BillOfMaterials, FollowsTheLeafChainUnderBranchPages) {
    std::vector<std::string> many;
    for (int i = 0; i < 300; ++i) many.push_back("Folder" + std::to_string(i % 7) + "/file" + std::to_string(i));
    // Three entries per page: about a hundred leaves under two levels of branch pages.
    const BomImage image = BomWriter::build(many, {.pageSize = 64, .entriesPerPage = 3});
    ASSERT_GT(image.leafPages.size(), 9u);
    const auto listing = readImage(image.bytes);
    ASSERT_TRUE(listing.ok()) << listing.error;
    EXPECT_EQ(listing.lines, BomWriter::expectedLines(many));
}

TEST(BillOfMaterials, ReadsFilesAndListsThroughTheSeam) {
    test::TempDir dir;
    BomWriter::writeFile(dir / "pkg.bom", {"x/y"});
    const BomLister lister = BillOfMaterials::inProcessLister();
    EXPECT_EQ(lister((dir / "pkg.bom").string()), (std::vector<std::string>{".", "./x", "./x/y"}));
    EXPECT_TRUE(lister((dir / "missing.bom").string()).empty());
    EXPECT_TRUE(lister(dir.path().string()).empty()); // a folder

    // A tool lister runs "<tool> -s <file>"; here a stand-in that prints its arguments.
    test::writeFile(dir / "tool", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done\n");
    std::filesystem::permissions(dir / "tool", std::filesystem::perms::owner_all);
    const BomLister tool = BillOfMaterials::toolLister((dir / "tool").string());
    EXPECT_EQ(tool("my file.bom"), (std::vector<std::string>{"-s", "my file.bom"}));
}

TEST(BillOfMaterials, MalformedFilesGiveNoLines) {
    const BomImage good = BomWriter::build(kPaths, {.pageSize = 64, .entriesPerPage = 4});
    ASSERT_TRUE(readImage(good.bytes).ok());

    struct Case {
        const char* name;
        std::function<void(BomImage&)> damage;
    };
    const std::vector<Case> cases{
        {"empty", [](BomImage& b) { b.bytes.clear(); }},
        {"truncated header", [](BomImage& b) { b.bytes.resize(20); }},
        {"truncated before the tables", [](BomImage& b) { b.bytes.resize(b.blockTableOffset + 10); }},
        {"bad magic", [](BomImage& b) { b.bytes[0] = 'X'; }},
        {"block table offset past the end", [](BomImage& b) { b.putU32(16, 0xFFFFFFF0u); }},
        {"block count past its table", [](BomImage& b) { b.putU32(b.blockTableOffset, 0x00FFFFFFu); }},
        {"block count above the limit", [](BomImage& b) { b.putU32(b.blockTableOffset, 0xFFFFFFFFu); }},
        {"named block index out of range", [](BomImage& b) { b.putU32(b.namedTableOffset + 4 + 4 + 1 + 7, 999999); }},
        {"root page index out of range", [](BomImage& b) { b.putU32(b.offsetOf(b.pathsTree) + 8, 0xFFFFFFFFu); }},
        {"block past the end of the file",
         [](BomImage& b) { b.putU32(b.blockTableOffset + 4 + 8 * size_t(b.rootPage), 0x7FFFFFF0u); }},
        {"leaf page chained to itself", [](BomImage& b) { b.putU32(b.offsetOf(b.leafPages[1]) + 4, b.leafPages[1]); }},
        {"leaf chain loops back",
         [](BomImage& b) { b.putU32(b.offsetOf(b.leafPages.back()) + 4, b.leafPages.front()); }},
        {"root page is its own child", [](BomImage& b) { b.putU32(b.offsetOf(b.rootPage) + 12, b.rootPage); }},
        {"entry count beyond the page", [](BomImage& b) { b.bytes[b.offsetOf(b.leafPages[0]) + 2] = char(0x7F); }},
        {"unknown page kind", [](BomImage& b) { b.bytes[b.offsetOf(b.leafPages[0]) + 1] = 7; }},
        {"entry names a missing block", [](BomImage& b) { b.putU32(b.offsetOf(b.leafPages[0]) + 12, 0x00ABCDEFu); }},
        {"parent record missing",
         [](BomImage& b) {
             // The second entry's name record: its parent id becomes one no record has.
             const size_t entry = b.offsetOf(b.leafPages[0]) + 12 + 8;
             const uint32_t nameBlock =
                 uint32_t((uint8_t(b.bytes[entry + 4]) << 24) | (uint8_t(b.bytes[entry + 5]) << 16) |
                          (uint8_t(b.bytes[entry + 6]) << 8) | uint8_t(b.bytes[entry + 7]));
             b.putU32(b.offsetOf(nameBlock), 4242);
         }},
        {"parents form a loop",
         [](BomImage& b) {
             // The top entry "." (id 1) made a child of its own child (id 2).
             const size_t entry = b.offsetOf(b.leafPages[0]) + 12;
             const uint32_t nameBlock =
                 uint32_t((uint8_t(b.bytes[entry + 4]) << 24) | (uint8_t(b.bytes[entry + 5]) << 16) |
                          (uint8_t(b.bytes[entry + 6]) << 8) | uint8_t(b.bytes[entry + 7]));
             b.putU32(b.offsetOf(nameBlock), 2);
         }},
    };
    for (const Case& c : cases) {
        BomImage image = good;
        c.damage(image);
        const auto listing = readImage(image.bytes);
        EXPECT_TRUE(listing.lines.empty()) << c.name;
        EXPECT_FALSE(listing.ok()) << c.name;
    }
    // Every prefix of a good file is refused or read, never more.
    for (size_t n = 0; n < good.bytes.size(); n += 7)
        EXPECT_TRUE(readImage(good.bytes.substr(0, n)).lines.empty()) << n;
}

/// A bill of materials whose "Paths" tree lists `count` entries, each with a path record of its own (ids 1, 2, ...)
/// and all sharing one name record of `nameLength` bytes at the top level.
std::string sharedNameImage(uint32_t count, size_t nameLength) {
    std::string out;
    auto u32 = [](std::string& s, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) s.push_back(char(v >> shift));
    };
    std::vector<std::string> blocks(1); // block 0 is the null block
    std::string tree = "tree";
    u32(tree, 1);
    u32(tree, 2); // the root page: the only leaf
    u32(tree, 4096);
    u32(tree, count);
    tree.push_back('\0');
    blocks.push_back(tree);
    blocks.emplace_back(); // the leaf page, filled below
    std::string name;
    u32(name, 0);
    name += std::string(nameLength, 'n') + '\0';
    blocks.push_back(name);
    const uint32_t nameBlock = 3;
    std::string page;
    page += std::string("\0\1", 2);
    page.push_back(char(count >> 8));
    page.push_back(char(count));
    u32(page, 0);
    u32(page, 0);
    for (uint32_t i = 0; i < count; ++i) {
        u32(page, uint32_t(blocks.size()));
        u32(page, nameBlock);
        std::string record;
        u32(record, i + 1);
        u32(record, 0);
        blocks.push_back(record);
    }
    blocks[2] = page;

    out = "BOMStore";
    u32(out, 1);
    u32(out, uint32_t(blocks.size()));
    const size_t fields = out.size();
    out.append(16, '\0');
    std::vector<std::pair<uint32_t, uint32_t>> placed;
    for (const std::string& block : blocks) {
        placed.emplace_back(uint32_t(out.size()), uint32_t(block.size()));
        out += block;
    }
    std::string table;
    u32(table, uint32_t(blocks.size()));
    for (const auto& [offset, length] : placed) {
        u32(table, offset);
        u32(table, length);
    }
    std::string named;
    u32(named, 1);
    u32(named, 1);
    named.push_back(5);
    named += "Paths";
    std::string header;
    u32(header, uint32_t(out.size()));
    u32(header, uint32_t(table.size()));
    u32(header, uint32_t(out.size() + table.size()));
    u32(header, uint32_t(named.size()));
    out.replace(fields, 16, header);
    return out + table + named;
}

// A small file whose entries all share one long name must not make the reader hold far more than the lines it
// may give: it is refused by the listing limit before its records outgrow memory.
TEST(BillOfMaterials, ManyEntriesSharingALongNameStayWithinTheListingLimit) {
    const std::string fits = sharedNameImage(3, 10);
    const auto small = readImage(fits);
    ASSERT_TRUE(small.ok()) << small.error;
    EXPECT_EQ(small.lines, std::vector<std::string>(3, std::string(10, 'n')));

    // 60000 entries of a 4096-byte name: a file of about a megabyte naming 240 MiB of names.
    const std::string hostile = sharedNameImage(60000, BillOfMaterials::kMaxNameBytes);
    ASSERT_LT(hostile.size(), 2u << 20);
#if !defined(MVNL_ADDRESS_SANITIZER)
    const auto result = test::Unprivileged::runInChild([&] {
        // Room for what the reader's limits allow (64 MiB of lines), not for the records of every entry.
        const rlim_t room = 160u << 20;
        long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        const rlimit limit{room + rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)), RLIM_INFINITY};
        ::setrlimit(RLIMIT_AS, &limit);
        const auto listing = readImage(hostile);
        return std::to_string(listing.lines.size()) + " " + listing.error;
    });
    ASSERT_TRUE(result.finished()) << result.detail;
    EXPECT_EQ(result.output, "0 listing too large");
#endif
}

TEST(BillOfMaterials, LimitsOnPathDepthAndNameLength) {
    auto deep = [](uint32_t components) {
        std::string path = "d";
        for (uint32_t i = 1; i < components; ++i) path += "/d";
        return path;
    };
    // "." plus the path's components make one chain of records.
    const uint32_t fits = BillOfMaterials::kMaxPathDepth - 1;
    EXPECT_EQ(readImage(BomWriter::bytes({deep(fits)})).lines.size(), size_t(fits) + 1);
    EXPECT_TRUE(readImage(BomWriter::bytes({deep(fits + 1)})).lines.empty());

    const std::string longest(BillOfMaterials::kMaxNameBytes, 'n');
    EXPECT_EQ(readImage(BomWriter::bytes({longest})).lines.size(), 2u);
    EXPECT_TRUE(readImage(BomWriter::bytes({longest + "n"})).lines.empty());
}

} // namespace
} // namespace morvanel
