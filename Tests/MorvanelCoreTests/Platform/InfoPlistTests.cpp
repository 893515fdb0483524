/*
 * Checks that property lists in XML and binary form are read into values, and that malformed or
 * oversized ones are refused. The helpers build the input in memory, down to single bytes of the
 * binary form, so a test can hold references an ordinary encoder would not write. Most cases go
 * through parse, which gives an empty optional on refusal. Where the reason matters, the limit
 * checks are called directly and return its text, or nothing when the input is within the caps.
 */
#include "MorvanelCore/Platform/InfoPlist.h"

#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace morvanel {
namespace {

// All opening tags come before all closing ones, so depth is the deepest nesting inside the plist
// element. The opening text may carry more than a tag, such as a key or a comment, and is repeated
// with it.
std::string nestedXml(int depth, const std::string& open = "<array>", const std::string& close = "</array>") {
    std::string out = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < depth; ++i) out += open;
    for (int i = 0; i < depth; ++i) out += close;
    return out + "</plist>";
}

/// A binary list of raw encoded objects with one-byte references and two-byte offsets.
std::string binaryList(const std::vector<std::string>& objects, uint8_t top = 0) {
    std::string out = "bplist00";
    std::vector<size_t> offsets;
    for (const std::string& object : objects) {
        offsets.push_back(out.size());
        out += object;
    }
    const size_t table = out.size();
    // Offsets are written high byte first and count from the start of the file, header included.
    // Objects of two and three bytes start at 8 and 10, which gives the table 00 08 00 0A at
    // offset 13.
    for (size_t offset : offsets) {
        out += char(offset >> 8);
        out += char(offset & 0xFF);
    }
    // Byte 6 is the width of an offset and byte 7 that of a reference; three big-endian 8-byte
    // numbers follow: object count, top object and table offset. Only their low bytes are filled
    // in, so a list must stay below 256 objects and its table below 64 KiB.
    std::string trailer(32, '\0');
    trailer[6] = 2;
    trailer[7] = 1;
    trailer[15] = char(objects.size());
    trailer[23] = char(top);
    trailer[30] = char(table >> 8);
    trailer[31] = char(table & 0xFF);
    return out + trailer;
}

std::string str(const std::string& text) {
    // The high half of the marker byte says ASCII string and the low half holds the length, so "K"
    // becomes 51 4B. The text may have at most 14 bytes, since 15 announces a separate length.
    return char(0x50 | text.size()) + text;
}

TEST(InfoPlistTest, ReadsValuesOfXMLAndBinaryLists) {
    const auto xml = InfoPlist::parse(
        "<plist version=\"1.0\"><dict><key>A</key><string>x &amp; y</string><key>N</key><integer>42</integer>"
        "<key>L</key><array><dict/><string>z</string></array><key>T</key><true/></dict></plist>");
    ASSERT_TRUE(xml.has_value());
    EXPECT_EQ(xml->stringValue("A"), "x & y");
    EXPECT_EQ(xml->value("N")->integer, 42);
    EXPECT_EQ(xml->stringValue("N"), std::nullopt);
    ASSERT_EQ(xml->value("L")->array.size(), 2u);
    EXPECT_TRUE(xml->value("L")->array[0].isDictionary());
    EXPECT_EQ(xml->value("T")->type, PlistValue::Type::boolean);

    // Starts with a UTF-8 byte order mark, and the dict inside the XML comment must not count as
    // an element.
    const auto withMark =
        InfoPlist::parse("\xEF\xBB\xBF<?xml version='1.0'?>\n<!-- <dict> -->"
                         "<plist version=\"1.0\"><dict><key>a</key><string>b</string></dict></plist>");
    ASSERT_TRUE(withMark.has_value());
    EXPECT_EQ(withMark->stringValue("a"), "b");

    // Attribute values in either kind of quotation mark, one holding a ">".
    for (const char* text : {"<plist version='1.0'><dict><key>a</key><string>b</string></dict></plist>",
                             "<plist version=\"1>0\"><dict><key>a</key><string>b</string></dict></plist>"}) {
        const auto quoted = InfoPlist::parse(text);
        ASSERT_TRUE(quoted.has_value()) << text;
        EXPECT_EQ(quoted->stringValue("a"), "b");
    }

    // A dictionary {"K": "a\xFF"} with an invalid byte in its one-byte string.
    const auto binary = InfoPlist::parse(binaryList({std::string("\xD1\x01\x02", 3), str("K"), str("a\xFF")}));
    ASSERT_TRUE(binary.has_value());
    EXPECT_EQ(binary->stringValue("K"), "a\uFFFD");
}

TEST(InfoPlistTest, HostileListsAreRefusedBeforeParsing) {
    EXPECT_TRUE(InfoPlist::parse(nestedXml(InfoPlist::kMaxDepth - 1)).has_value());
    EXPECT_FALSE(InfoPlist::parse(nestedXml(InfoPlist::kMaxDepth + 1)).has_value());
    EXPECT_FALSE(InfoPlist::parse(nestedXml(200000)).has_value()); // would exhaust the stack
    EXPECT_FALSE(InfoPlist::parse(nestedXml(200, "<dict><key>k</key>", "</dict>")).has_value());
    // Closing tags hidden where the parser would not see them do not lower the count.
    EXPECT_FALSE(InfoPlist::parse(nestedXml(200, "<array><!-- </array> -->")).has_value());
    EXPECT_FALSE(InfoPlist::parse(nestedXml(200, "<array a=\"</array>\">")).has_value());
    EXPECT_FALSE(InfoPlist::parse(nestedXml(200, "<array a='>'>")).has_value());
    // The "/>" sits inside a quoted value, so it must not make the element count as closed by
    // itself.
    EXPECT_EQ(InfoPlist::xmlLimitsFault(nestedXml(200, "<array a='/>'>")), "nested too deeply");
    EXPECT_EQ(InfoPlist::xmlLimitsFault("<plist a='</plist>'>"), "a tag inside a tag");
    EXPECT_EQ(InfoPlist::xmlLimitsFault("<plist a=\"x>"), "unterminated tag");
    EXPECT_FALSE(InfoPlist::parse("<!DOCTYPE plist [<!ENTITY a \"b\">]><plist><string>&a;</string></plist>"));
    EXPECT_FALSE(InfoPlist::parse("<plist><dict><key>a</key>").has_value());
    EXPECT_FALSE(InfoPlist::parse("").has_value());
    // A NUL inside a text: libplist would stop the process on reading it back.
    using namespace std::string_literals;
    EXPECT_FALSE(InfoPlist::parse("<plist><dict><key>\0</key><string>a</string></dict></plist>"s).has_value());
    EXPECT_FALSE(InfoPlist::parse(binaryList({"\xD1\x01\x02"s, str("K\0"s), str("a")})).has_value());
    // Two UTF-16 units, 0041 and 0000, so the text is "A" followed by a NUL.
    EXPECT_FALSE(InfoPlist::parse(binaryList({"\xD1\x01\x02"s, str("K"), "\x62\x00\x41\x00\x00"s})).has_value());
    // Here the zero byte is only the high half of the unit 0041, so the text is a plain "A".
    EXPECT_TRUE(InfoPlist::parse(binaryList({"\xD1\x01\x02"s, str("K"), "\x61\x00\x41"s})).has_value());
    EXPECT_FALSE(InfoPlist::parse(std::string(64, '\xFF')).has_value());

    // Binary: a list holding itself, a chain past the depth cap, shared references expanding past the value
    // cap, references and tables outside the file.
    EXPECT_FALSE(InfoPlist::parse(binaryList({"\xA1\x00"})).has_value());
    std::vector<std::string> chain;
    // Array i refers to object i + 1, and array 199 to the string at index 200, which still fits a
    // one-byte reference.
    for (int i = 0; i < 200; ++i) chain.push_back({char(0xA1), char(i + 1)});
    chain.push_back(str("end"));
    EXPECT_EQ(InfoPlist::binaryLimitsFault(binaryList(chain)), "nested too deeply");
    std::vector<std::string> shared;
    // Both references name the next object, so each level doubles the count: 41 small objects
    // would expand to 2^40 strings.
    for (int i = 0; i < 40; ++i) shared.push_back({char(0xA2), char(i + 1), char(i + 1)});
    shared.push_back(str("x"));
    EXPECT_EQ(InfoPlist::binaryLimitsFault(binaryList(shared)), "expands to too many values");
    EXPECT_FALSE(InfoPlist::parse(binaryList({"\xA1\x05"})).has_value());
    EXPECT_FALSE(InfoPlist::parse(binaryList({str("x")}, 3)).has_value());
    std::string truncated = binaryList({str("x")});
    truncated[31] = char(0xF0);
    EXPECT_FALSE(InfoPlist::parse(truncated).has_value());
    // Within the caps the same shapes parse.
    shared.resize(10);
    // Array 9 refers to object 10, so the string must be put back at that index. The list then
    // expands to 1,023 arrays and 1,024 strings.
    shared.push_back(str("x"));
    EXPECT_EQ(InfoPlist::binaryLimitsFault(binaryList(shared)), std::nullopt);
    const auto parsed = InfoPlist::parse(binaryList(shared));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->array.size(), 2u);
}

TEST(InfoPlistTest, ReadDictionaryNeedsARegularFileHoldingADictionary) {
    test::TempDir dir;
    test::writeFile(dir / "dict.plist", "<plist><dict><key>a</key><string>b</string></dict></plist>");
    test::writeFile(dir / "array.plist", "<plist><array/></plist>");
    EXPECT_TRUE(InfoPlist::readDictionary((dir / "dict.plist").string()).has_value());
    EXPECT_FALSE(InfoPlist::readDictionary((dir / "array.plist").string()).has_value());
    EXPECT_FALSE(InfoPlist::readDictionary((dir / "missing.plist").string()).has_value());
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so the refusal
    // must not depend on reading it.
    ASSERT_EQ(::mkfifo((dir / "fifo.plist").c_str(), 0644), 0);
    EXPECT_FALSE(InfoPlist::readDictionary((dir / "fifo.plist").string()).has_value());
}

} // namespace
} // namespace morvanel
