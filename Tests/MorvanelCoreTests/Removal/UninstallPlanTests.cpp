#include "MorvanelCore/Removal/UninstallPlan.h"

#include <gtest/gtest.h>

using namespace morvanel;

TEST(UninstallPlan, KeepsTheOutermostPathsOnceEachInOrder) {
    const struct {
        std::vector<std::string> given;
        std::vector<std::string> kept;
    } cases[] = {
        {{"/A/B", "/a/b/c"}, {"/A/B"}},
        {{"/a", "/A"}, {"/A", "/a"}},
        {{"/L/Synth.vst3/Contents/MacOS/Synth", "/L/Synth.vst3"}, {"/L/Synth.vst3"}},
        {{"/x/ab", "/x/a"}, {"/x/a", "/x/ab"}},
        {{"/x/a", "/x/a"}, {"/x/a"}},
        {{}, {}},
        // Canonically equal spellings count once; the first spelling stays.
        {{"/L/Caf\u00e9", "/L/Cafe\u0301"}, {"/L/Caf\u00e9"}},
        // Inside by key, whatever the spelling; a trailing slash is no component.
        {{"/L/CAFE\u0301/x/", "/L/caf\u00e9"}, {"/L/caf\u00e9"}},
        {{"/b", "/a/c", "/a"}, {"/a", "/b"}},
        {{"relative/x", "relative"}, {"relative"}},
    };
    for (const auto& c : cases) {
        const UninstallPlan plan("Acme", c.given);
        EXPECT_EQ(plan.paths, c.kept) << ::testing::PrintToString(c.given);
        EXPECT_EQ(plan.title, "Acme");
    }
}
