/*
 * Checks regular expression matching and the handling of text by user-perceived characters, where
 * one character may span several code points and bytes. Regex results are given in bytes, while
 * the counts taken and returned by the character functions are in whole characters. The last test
 * compares plain ASCII text with the same text carrying one non-ASCII letter, so that the two ways
 * of handling text cannot drift apart.
 */
#include "MorvanelCore/Support/Characters.h"
#include "MorvanelCore/Support/Regex.h"

#include <gtest/gtest.h>

using namespace morvanel;

TEST(Regex, ReportsByteOffsetsAndAbsentGroups) {
    const Regex regex("(x)?(b+)", Regex::Case::insensitive);
    ASSERT_TRUE(regex.isValid());
    const auto m = regex.firstMatch("\u00E9\u00E9aBBc"); // two 2-byte letters before the match
    ASSERT_TRUE(m);
    // 2 + 2 bytes for the accented letters and 1 for "a" put the match at byte 5; the end is one
    // past the last matched byte.
    EXPECT_EQ(m->begin, 5u);
    EXPECT_EQ(m->end, 7u);
    ASSERT_EQ(m->groups.size(), 3u);
    EXPECT_EQ(m->groups[0], "BB");
    // A group that took no part is absent, not an empty string, and still holds its place so later
    // groups keep their numbers.
    EXPECT_EQ(m->groups[1], std::nullopt);
    EXPECT_EQ(m->groups[2], "BB");
    EXPECT_TRUE(regex.matchesWhole("xbb"));
    EXPECT_FALSE(regex.matchesWhole("xbba"));

    const Regex broken("(unclosed", Regex::Case::sensitive);
    EXPECT_FALSE(broken.isValid());
    // An invalid pattern matches nothing, not even its own text, and does not throw.
    EXPECT_FALSE(broken.firstMatch("(unclosed"));
    EXPECT_FALSE(broken.matchesWhole("(unclosed"));
}

TEST(Characters, CountsUserPerceivedCharacters) {
    // Three emoji held together by zero-width joiners count as one; a flag is a pair of regional
    // indicators, so four in a row make two flags.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    const std::string flag = "\U0001F1E9\U0001F1EA";
    const std::vector<std::pair<std::string, size_t>> cases{
        {"", 0},
        {"abc", 3},
        {"e\u0301", 1},
        {family, 1},
        {flag + flag, 2},
        {"\r\n", 1},
        {"\xFF"
         "a",
         2},
    };
    for (const auto& [text, count] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Characters::count(text), count);
    }
    EXPECT_TRUE(Characters::hasSuffix("caf\u00E9", "fe\u0301")); // canonically equal
    EXPECT_FALSE(Characters::hasSuffix("cafe\u0301", "fe"));     // "e" is not "é"
    EXPECT_TRUE(Characters::hasPrefix("e\u0301t\u00E9", "\u00E9"));
    EXPECT_EQ(Characters::dropLast("ab" + flag + flag, 2), "ab");
    EXPECT_EQ(Characters::dropFirst(family + "x", 1), "x");
    // Dropping more characters than there are gives an empty text.
    EXPECT_EQ(Characters::dropLast("ab", 5), "");
    EXPECT_EQ(Characters::trimmed("\n\u00A0 a b\u2029"), "a b");
    // Unlike trimmed, this leaves the line feed in front; the trailing commas go along with the
    // space.
    EXPECT_EQ(Characters::trimmedOfSpaces("\n a,, ", true), "\n a");
}

namespace {

/// ASCII texts whose characters are easy to get wrong: CR LF is one character, a lone CR or LF is one, and
/// every other byte is one.
std::vector<std::string> trickyASCII() {
    // Starts at 1: the zero byte is covered by the last text, whose length is given because a C
    // string would end at it.
    std::string all;
    for (int c = 1; c < 0x80; ++c) all += static_cast<char>(c);
    return {"",       "a",      "ab\r\ncd", "\r",  "\n", "\r\n",    "\n\r",
            "\r\r\n", "\r\n\n", "a\r",      "\na", all,  all + all, std::string("x\0y", 3)};
}

} // namespace

TEST(Characters, ASCIITextAgreesWithTheGeneralPath) {
    // "é" is a character of its own next to any ASCII byte; a text holding it takes the general path.
    const std::string e = "\u00E9";
    for (const auto& s : trickyASCII()) {
        SCOPED_TRACE(testing::PrintToString(s));
        auto split = Characters::split(s);
        // Taken before the letter is appended to the list below, so n stays the count of s alone.
        const size_t n = split.size();
        EXPECT_EQ(Characters::count(s), n);
        EXPECT_EQ(Characters::count(s + e), n + 1);
        split.push_back(e);
        EXPECT_EQ(Characters::split(s + e), split);
        // Up to n the added letter survives; n + 1 drops it too and leaves nothing.
        for (size_t k = 0; k <= n + 1; ++k) {
            EXPECT_EQ(Characters::dropFirst(s + e, k), k <= n ? Characters::dropFirst(s, k) + e : "");
            EXPECT_EQ(Characters::dropLast(e + s, k), k <= n ? e + Characters::dropLast(s, k) : "");
        }
        // Cuts at every byte, also between CR and LF, where the head ends inside a character. What
        // is checked is that both paths agree, not which answer they give.
        for (size_t b = 0; b <= s.size(); ++b) {
            const std::string head = s.substr(0, b);
            const std::string tail = s.substr(b);
            EXPECT_EQ(Characters::hasPrefix(s, head), Characters::hasPrefix(s + e, head)) << b;
            EXPECT_EQ(Characters::hasSuffix(s, tail), Characters::hasSuffix(e + s, tail)) << b;
            // The added line feed can join a CR at the end of the head into one character, and at
            // the last cut makes the prefix longer than s.
            EXPECT_EQ(Characters::hasPrefix(s, head + "\n"), Characters::hasPrefix(s + e, head + "\n")) << b;
        }
    }
}
