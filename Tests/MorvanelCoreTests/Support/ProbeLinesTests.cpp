#include "MorvanelCore/Support/ProbeLines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace morvanel {
namespace {

TEST(ProbeLines, SplitsOnceAtTheFirstSpaceAfterTheKeyword) {
    struct Case {
        std::string_view line;
        std::optional<ProbeLines::Split> split;
    };
    using S = ProbeLines::Split;
    const Case cases[] = {
        {"NOTE", S{"NOTE", std::nullopt}},
        {"LOADED Big Synth", S{"LOADED", "Big Synth"}},
        {"FAIL  two spaces", S{"FAIL", " two spaces"}}, // the argument keeps its own leading space
        {"   KIND effect", S{"KIND", "effect"}},        // leading spaces are skipped
        {"LOADED ", S{"LOADED", std::nullopt}},         // one space alone: no argument
        {"LOADED  ", S{"LOADED", " "}},
        {"EDITOR 640 400", S{"EDITOR", "640 400"}},
        {"NOTE\r", S{"NOTE\r", std::nullopt}},       // a carriage return is part of the line
        {"FAIL\ttab", S{"FAIL\ttab", std::nullopt}}, // only the space separates
        {"", std::nullopt},
        {"    ", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ProbeLines::split(c.line), c.split) << "[" << c.line << "]";
}

TEST(ProbeLines, LinesAsTheHostWritesThemSplitBackIntoTheirParts) {
    EXPECT_EQ(ProbeLines::line(ProbeLines::kNoEditor), "NOEDITOR");
    EXPECT_EQ(ProbeLines::line(ProbeLines::kKind, ProbeLines::kInstrumentKind), "KIND instrument");
    EXPECT_EQ(ProbeLines::line(ProbeLines::kLoaded, ""), "LOADED "); // a plug-in without a name
    const std::string fail = ProbeLines::line(ProbeLines::kFail, "The library doesn't load: x.so");
    EXPECT_EQ(ProbeLines::split(fail), (ProbeLines::Split{"FAIL", "The library doesn't load: x.so"}));
}

} // namespace
} // namespace morvanel
