#include "MorvanelCore/Support/Characters.h"
#include "MorvanelCore/Support/Regex.h"

#include <gtest/gtest.h>

using namespace morvanel;

TEST(Regex, ReportsByteOffsetsAndAbsentGroups) {
    const Regex regex("(x)?(b+)", Regex::Case::insensitive);
    ASSERT_TRUE(regex.isValid());
    const auto m = regex.firstMatch("\u00E9\u00E9aBBc"); // two 2-byte letters before the match
    ASSERT_TRUE(m);
    EXPECT_EQ(m->begin, 5u);
    EXPECT_EQ(m->end, 7u);
    ASSERT_EQ(m->groups.size(), 3u);
    EXPECT_EQ(m->groups[0], "BB");
    EXPECT_EQ(m->groups[1], std::nullopt);
    EXPECT_EQ(m->groups[2], "BB");
    EXPECT_TRUE(regex.matchesWhole("xbb"));
    EXPECT_FALSE(regex.matchesWhole("xbba"));

    const Regex broken("(unclosed", Regex::Case::sensitive);
    EXPECT_FALSE(broken.isValid());
    EXPECT_FALSE(broken.firstMatch("(unclosed"));
    EXPECT_FALSE(broken.matchesWhole("(unclosed"));
}

TEST(Characters, CountsUserPerceivedCharacters) {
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
    EXPECT_EQ(Characters::dropLast("ab", 5), "");
    EXPECT_EQ(Characters::trimmed("\n\u00A0 a b\u2029"), "a b");
    EXPECT_EQ(Characters::trimmedOfSpaces("\n a,, ", true), "\n a");
}
