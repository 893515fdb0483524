/*
 * Pins down the exact results of the support code for JSON text, dates, translated strings and
 * Unicode text. Expected values are spelled out as literals, since stored files and sort orders
 * depend on the precise bytes. The cases are independent of one another, except that the
 * registered translation table and the chosen language outlive the case that sets them. File cases
 * work inside a temporary folder of their own.
 */
#include "MorvanelCore/Support/Date.h"
#include "MorvanelCore/Support/JsonWriter.h"
#include "MorvanelCore/Support/Localization.h"
#include "MorvanelCore/Support/Unicode.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

using namespace morvanel;

TEST(JsonWriter, WritesTheStoresExactForm) {
    // Keys are given out of order on purpose: nlohmann::json keeps objects sorted by key, so
    // "alpha" comes out first and "zeta" last.
    nlohmann::json v = {
        {"zeta", "a/b"},
        {"alpha", {{"n", 3}, {"list", {1, 2.5, true, nullptr}}, {"empty", nlohmann::json::array()}}},
        {"text", "line\nbreak \"quoted\" \\ tab\t\x01 Ünïcode"},
        {"obj", nlohmann::json::object()},
    };
    const std::string expected = "{\n"
                                 "  \"alpha\" : {\n"
                                 "    \"empty\" : [],\n"
                                 "    \"list\" : [\n"
                                 "      1,\n"
                                 "      2.5,\n"
                                 "      true,\n"
                                 "      null\n"
                                 "    ],\n"
                                 "    \"n\" : 3\n"
                                 "  },\n"
                                 "  \"obj\" : {},\n"
                                 "  \"text\" : \"line\\nbreak \\\"quoted\\\" \\\\ tab\\t\\u0001 Ünïcode\",\n"
                                 "  \"zeta\" : \"a\\/b\"\n"
                                 "}";
    EXPECT_EQ(JsonWriter::text(v), expected);
    // Readers accept both forms of the slash.
    EXPECT_EQ(nlohmann::json::parse(expected), v);
}

TEST(JsonWriter, WritesAtomicallyCreatingFolders) {
    test::TempDir dir;
    const auto path = dir / "a/b/store.json";
    ASSERT_TRUE(JsonWriter::writeFile(path, {{"k", 1}}));
    EXPECT_EQ(test::readFile(path), "{\n  \"k\" : 1\n}");
    // The second write goes over an existing file, so a writer that appended or refused to replace
    // would fail here.
    ASSERT_TRUE(JsonWriter::writeFile(path, {{"k", 2}}));
    EXPECT_EQ(test::readFile(path), "{\n  \"k\" : 2\n}");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "a/b"), {}), 1);
    // A folder that cannot be made (a file stands in its way) fails and says why.
    test::writeFile(dir / "blocker", "x");
    std::string error;
    EXPECT_FALSE(JsonWriter::writeFile(dir / "blocker/store.json", {}, &error));
    EXPECT_FALSE(error.empty());
}

TEST(Dates, FormatAndParseWholeSecondsInUTC) {
    const auto d = Dates::parseISO8601("2024-02-29T23:59:58Z");
    ASSERT_TRUE(d);
    EXPECT_EQ(Dates::iso8601(*d), "2024-02-29T23:59:58Z");
    // Fractions are cut off, not rounded: 58.999 s still prints as 58, where rounding would give
    // 59.
    EXPECT_EQ(Dates::iso8601(*d + std::chrono::milliseconds(999)), "2024-02-29T23:59:58Z");
    EXPECT_EQ(Dates::iso8601(Dates::fromSeconds(0)), "1970-01-01T00:00:00Z");
    const auto frac = Dates::parseISO8601("2024-02-29T23:59:58.25Z");
    ASSERT_TRUE(frac);
    EXPECT_DOUBLE_EQ(Dates::secondsBetween(*d, *frac), 0.25);
    // In order: empty, a day February lacks, a space for the "T", no zone, month 13, an offset
    // instead of "Z", a point without digits, and two real dates refused for their year alone.
    for (const char* bad :
         {"", "2024-02-30T00:00:00Z", "2024-02-29 23:59:58Z", "2024-02-29T23:59:58", "2024-13-01T00:00:00Z",
          "2024-02-29T23:59:58+01:00", "2024-02-29T23:59:58.Z", "4048-01-01T00:00:00Z", "1000-01-01T00:00:00Z"}) {
        EXPECT_FALSE(Dates::parseISO8601(bad)) << bad;
    }
}

TEST(Localization, InsertsValuesInOnePass) {
    EXPECT_EQ(Localization::substitute("Removed %lld of %lld from %@", {"2", "3", "Synth"}),
              "Removed 2 of 3 from Synth");
    // A value that holds a placeholder is not expanded again.
    EXPECT_EQ(Localization::substitute("%@ and %@", {"%@", "x"}), "%@ and x");
    // A percent sign that starts no placeholder stays as it is and uses up no value.
    EXPECT_EQ(Localization::substitute("100% sure: %@", {"yes"}), "100% sure: yes");
    EXPECT_EQ(tr("Open %@ (%lld)", "A", 7), "Open A (7)");

    Localization::registerTable("de", {{"Open %@", "%@ öffnen"}});
    // The region and encoding are ignored when the table is looked up: "de_DE.UTF-8" finds "de".
    Localization::setLanguage("de_DE.UTF-8");
    EXPECT_EQ(tr("Open %@", "Synth"), "Synth öffnen");
    EXPECT_EQ(tr("Not translated"), "Not translated");
    // Puts English back, because the language is shared state that later tests in the same process
    // would otherwise inherit.
    Localization::setLanguage("en");
    EXPECT_EQ(tr("Open %@", "Synth"), "Open Synth");
}

TEST(Unicode, PlainOrderIsCodePointOrderOfNFC) {
    const std::string eAcuteNFD = "e\xCC\x81"; // e + combining acute
    const std::string eAcuteNFC = "\xC3\xA9";
    EXPECT_EQ(Unicode::nfc(eAcuteNFD), eAcuteNFC);
    // Neither text is less than the other, which is how a strict ordering says they are equal,
    // though their bytes differ.
    EXPECT_FALSE(Unicode::plainLess(eAcuteNFD, eAcuteNFC));
    EXPECT_FALSE(Unicode::plainLess(eAcuteNFC, eAcuteNFD));
    std::vector<std::string> v = {"b", "B", "a", eAcuteNFD + "x", "A", "z"};
    std::sort(v.begin(), v.end(), PlainStringLess{});
    // Composed, the accented letter is U+00E9 and sorts after "z" (U+007A); by its raw bytes it
    // would start with "e" and come before it. Sorting leaves the stored text decomposed.
    EXPECT_EQ(v, (std::vector<std::string>{"A", "B", "a", "b", "z", eAcuteNFD + "x"}));
    EXPECT_EQ(Unicode::lowercased("ÄBC"), "äbc");
    // The literals are split because "\xFFb" would be read as one hex escape. The invalid byte
    // becomes U+FFFD, three bytes in UTF-8.
    EXPECT_EQ(Unicode::lossyUTF8("a\xFF"
                                 "b"),
              "a\xEF\xBF\xBD"
              "b");
}

TEST(Unicode, LocalizedCompareIgnoresCaseAndOrdersDigitsAsNumbers) {
    // Character by character "9" is greater than "1", so this holds only if the digits are read as
    // 9 and 10.
    EXPECT_LT(Unicode::localizedStandardCompare("Synth 9", "synth 10"), 0);
    EXPECT_EQ(Unicode::localizedStandardCompare("synth", "SYNTH"), 0);
    EXPECT_LT(Unicode::localizedStandardCompare("apple", "Banana"), 0);
}
