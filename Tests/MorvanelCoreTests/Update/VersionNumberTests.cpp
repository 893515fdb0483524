/*
 * Checks how version texts become lists of numbers, how two such lists are ordered and whether a
 * system is new enough for a required version. Comparison and the system check build on the same
 * reading rules, so a change to the splitting shifts their results too.
 */
#include "MorvanelCore/Update/VersionNumber.h"

#include <gtest/gtest.h>

using namespace morvanel;
using Order = VersionNumber::Order;

TEST(VersionNumber, Components) {
    struct Case {
        const char* text;
        std::vector<int64_t> parts;
    };
    // Empty parts between dots vanish, but a part without digits counts as 0. The digits within a
    // part are joined: "0 beta 3" gives 03, so 3. A number past INT64_MAX becomes 0.
    const Case cases[] = {
        {"14.2.1", {14, 2, 1}},
        {"1..2", {1, 2}},
        {".5", {5}},
        {"", {}},
        {"3-beta.b2", {3, 2}},
        {"2.0 beta 3", {2, 3}},
        {"1.a.2", {1, 0, 2}},
        {"9223372036854775807.9223372036854775808", {INT64_MAX, 0}},
        {"\xD9\xA3.4", {0, 4}}, // an Arabic-Indic three is numeric but not a plain decimal digit
        {"\xC2\xBD.4", {0, 4}}, // one half
        {"+7.-8", {7, 8}},      // signs drop out
        {"007.10", {7, 10}},
    };
    for (const Case& c : cases) EXPECT_EQ(VersionNumber::components(c.text), c.parts) << c.text;
}

TEST(VersionNumber, Compare) {
    struct Case {
        const char* a;
        const char* b;
        Order order;
    };
    // Missing parts count as 0. "2.0 beta 3" reads as 2, 3 and so beats 2, 0, 3.
    const Case cases[] = {
        {"14", "14.0.0", Order::same},
        {"14.10", "14.9", Order::descending},
        {"14.9", "14.10", Order::ascending},
        {"1.a.2", "1.0.2", Order::same},
        {"2.0 beta 3", "2.0.3", Order::descending},
        {"", "0", Order::same},
        {"1.0.1", "1", Order::descending},
    };
    for (const Case& c : cases) EXPECT_EQ(VersionNumber::compare(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(VersionNumber, SystemSatisfies) {
    EXPECT_FALSE(VersionNumber::systemSatisfies("14.2", {14, 1, 0}));
    EXPECT_TRUE(VersionNumber::systemSatisfies("14.2", {14, 2, 0}));
    EXPECT_TRUE(VersionNumber::systemSatisfies("14.2", {15, 0, 0}));
    EXPECT_TRUE(VersionNumber::systemSatisfies("", {0, 0, 0}));
    EXPECT_TRUE(VersionNumber::systemSatisfies("12", {12, 0, 0}));
    EXPECT_FALSE(VersionNumber::systemSatisfies("12.0.1", {12, 0, 0}));
    EXPECT_EQ(VersionNumber::systemVersion("22.04"), (SystemVersion{22, 4, 0}));
    EXPECT_EQ(VersionNumber::systemVersion("12"), (SystemVersion{12, 0, 0}));
    EXPECT_EQ(VersionNumber::systemVersion(""), (SystemVersion{0, 0, 0}));
}
