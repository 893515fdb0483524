#include "MorvanelCore/Support/PropertyList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace morvanel;

namespace {

std::span<const uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string binaryOf(plist_t p) {
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(p, &bin, &length);
    std::string out(bin, length);
    std::free(bin);
    return out;
}

std::string nestedXML(int depth) {
    std::string x = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < depth; ++i) x += "<array>";
    for (int i = 0; i < depth; ++i) x += "</array>";
    return x + "</plist>";
}

} // namespace

TEST(PropertyList, ReadsXMLAndBinaryAlike) {
    const std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleName</key>"
                            "<string>Synth</string><key>n</key><integer>3</integer><key>e</key><array/></dict></plist>";
    auto fromXML = PropertyList::parse(bytesOf(xml));
    ASSERT_TRUE(fromXML);
    EXPECT_EQ(PropertyList::string(fromXML.get(), "CFBundleName"), "Synth");
    EXPECT_EQ(PropertyList::string(fromXML.get(), "n"), std::nullopt);
    EXPECT_EQ(PropertyList::string(fromXML.get(), "missing"), std::nullopt);
    auto fromBinary = PropertyList::parse(bytesOf(binaryOf(fromXML.get())));
    ASSERT_TRUE(fromBinary);
    EXPECT_EQ(PropertyList::string(fromBinary.get(), "CFBundleName"), "Synth");
}

TEST(PropertyList, RefusesHostileNestingAndExpansion) {
    EXPECT_TRUE(PropertyList::parse(bytesOf(nestedXML(PropertyList::kMaxDepth))));
    std::string why;
    EXPECT_FALSE(PropertyList::parse(bytesOf(nestedXML(PropertyList::kMaxDepth + 1)), &why));
    EXPECT_EQ(why, "property list nested too deeply");
    // Deep enough to overflow the stack of libplist's recursive parsers.
    EXPECT_FALSE(PropertyList::parse(bytesOf(nestedXML(300000))));

    // Binary: nesting past the limit.
    plist_t deep = plist_new_array();
    plist_t cur = deep;
    for (int i = 0; i < PropertyList::kMaxDepth + 2; ++i) {
        plist_t next = plist_new_array();
        plist_array_append_item(cur, next);
        cur = next;
    }
    EXPECT_FALSE(PropertyList::parse(bytesOf(binaryOf(deep)), &why));
    EXPECT_EQ(why, "binary list nested too deeply");
    plist_free(deep);

    // Binary: shared objects that would expand a tiny file into billions of values. Built by hand: object i is an
    // array of 16 references to object i+1, the last an empty array.
    const int levels = 8;
    std::string b = "bplist00";
    std::vector<uint64_t> offsets;
    for (int i = 0; i < levels; ++i) {
        offsets.push_back(b.size());
        b += static_cast<char>(0xAF);
        b += static_cast<char>(0x10);
        b += static_cast<char>(16);
        for (int k = 0; k < 16; ++k) b += static_cast<char>(i + 1);
    }
    offsets.push_back(b.size());
    b += static_cast<char>(0xA0);
    const uint64_t table = b.size();
    for (uint64_t o : offsets) b += static_cast<char>(o);
    std::string trailer(32, '\0');
    trailer[6] = 1;
    trailer[7] = 1;
    trailer[15] = static_cast<char>(offsets.size());
    trailer[31] = static_cast<char>(table);
    b += trailer;
    EXPECT_FALSE(PropertyList::parse(bytesOf(b), &why));
    EXPECT_EQ(why, "binary list expands past the value limit");

    // A reference cycle.
    std::string cyc = "bplist00";
    cyc += static_cast<char>(0xA1);
    cyc += static_cast<char>(0);
    const uint64_t cycTable = cyc.size();
    cyc += static_cast<char>(8);
    std::string cycTrailer(32, '\0');
    cycTrailer[6] = 1;
    cycTrailer[7] = 1;
    cycTrailer[15] = 1;
    cycTrailer[31] = static_cast<char>(cycTable);
    EXPECT_FALSE(PropertyList::parse(bytesOf(cyc + cycTrailer), &why));
    EXPECT_EQ(why, "binary list refers to itself");
}

TEST(PropertyList, MalformedInputGivesNothing) {
    for (const std::string& bad : {std::string(), std::string("bplist00"), std::string("bplist00") + std::string(40, '\xff'),
                                   std::string("<plist><dict><key>a</key>"), std::string("\x00\x01\x02", 3)}) {
        EXPECT_FALSE(PropertyList::parse(bytesOf(bad)));
    }
}
