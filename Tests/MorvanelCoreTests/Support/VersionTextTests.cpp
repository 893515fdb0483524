#include "MorvanelCore/Support/VersionText.h"

#include <gtest/gtest.h>

using namespace morvanel;

namespace {

struct CleanCase {
    std::optional<std::string> text;
    std::optional<std::string> value;
    bool wasPlaceholder;
};

} // namespace

TEST(VersionText, CleansTokensAndRecognisesPlaceholders) {
    const std::vector<CleanCase> cases{
        {std::nullopt, std::nullopt, false},
        {"", std::nullopt, false},
        {" \t\n ", std::nullopt, false},
        {" 1.2.3\n", "1.2.3", false},
        {"\u00A01.2\u2028", "1.2", false}, // any white space, line separators included
        {"$(MARKETING_VERSION)", std::nullopt, true},
        {"1.0 ${BUILD}", std::nullopt, true},
        {"CURRENT_PROJECT_VERSION", std::nullopt, true},
        {"_", std::nullopt, true},
        {"dev", std::nullopt, true},
        {"build_1", "build_1", false},   // lower case: not a build setting's name
        {"VERSION", std::nullopt, true}, // no number at all
        {"Version 2.1.0 (build 45)", "2.1.0", false},
        {"Build 45", "Build 45", false}, // no piece has a dot group
        {"v1.2", "v1.2", false},
        {"Release V3.0.1-beta2 final", "V3.0.1-beta2", false},
        {"1.2 1.3", "1.2", false},          // the first token wins
        {"Version\u00A02.0", "2.0", false}, // split at any white space
        {"\u0663", "\u0663", false},        // an Arabic-Indic digit is a number
        {"\u00BD", "\u00BD", false},        // so is a vulgar fraction
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("<absent>"));
        const auto r = VersionText::clean(c.text);
        EXPECT_EQ(r.value, c.value);
        EXPECT_EQ(r.wasPlaceholder, c.wasPlaceholder);
    }
}

TEST(VersionText, NumericPartsTakeTheFirstRunWithoutTrailingZeros) {
    const std::vector<std::pair<std::string, std::vector<int64_t>>> cases{
        {"1.2.0", {1, 2}},
        {"1.0", {1}},
        {"1", {1}},
        {"0", {}},
        {"0.0", {}},
        {"", {}},
        {"beta", {}},
        {"v2.5b3", {2, 5}},
        {"2024 build 1.2", {2024}},
        {"1..2", {1, 2}},
        {".5", {5}},
        {"1.0.0.10", {1, 0, 0, 10}},
        {"9223372036854775807.1", {9223372036854775807LL, 1}},
        {"1.9223372036854775808.3", {1}}, // beyond 64 bits: stop there
        {"1.\u0662.3", {1}},              // a non-ASCII numeral counts for the run but does not parse
        {"\u0661.2", {}},
        {"2.\u00BD", {2}},
    };
    for (const auto& [text, parts] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(VersionText::numericParts(text), parts);
    }
}

TEST(VersionText, ComparesByNumericParts) {
    struct Case {
        const char* a;
        const char* b;
        bool older; // a older than b
        bool newer; // b older than a
        bool equivalent;
    };
    const std::vector<Case> cases{
        {"1.2", "1.10", true, false, false},
        {"1.0", "1", false, false, true},
        {"1.0.1", "1.1", true, false, false},
        {"1.2", "1.2.1", true, false, false},
        {"2", "10", true, false, false},
        {"1.2 beta", "1.2", false, false, true},
        {"v1.2", "1.2.0", false, false, true},
        {"beta", "final", false, false, true}, // no digits: neither older nor newer, but equivalent
        {"beta", "1.0", false, false, false},
        {"0", "1", false, false, false}, // "0" has no parts at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(VersionText::isOlder(c.a, c.b), c.older);
        EXPECT_EQ(VersionText::isOlder(c.b, c.a), c.newer);
        EXPECT_EQ(VersionText::equivalent(c.a, c.b), c.equivalent);
        EXPECT_EQ(VersionText::equivalent(c.b, c.a), c.equivalent);
    }
}
