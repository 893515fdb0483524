#include "MorvanelCore/Support/PathText.h"

#include <gtest/gtest.h>

using namespace morvanel;

TEST(PathText, SplitsPathsByThePlatformRules) {
    struct Case {
        const char* path;
        const char* last;
        const char* parent;
        const char* extension;
        const char* withoutExtension;
    };
    const Case cases[] = {
        {"/a/b/Synth.vst3", "Synth.vst3", "/a/b", "vst3", "/a/b/Synth"},
        {"/a/b/", "b", "/a", "", "/a/b"},
        {"/a", "a", "/", "", "/a"},
        {"/", "/", "/", "", "/"},
        {"a", "a", "", "", "a"},
        {"", "", "", "", ""},
        {"/a//b.Tar.GZ", "b.Tar.GZ", "/a", "GZ", "/a//b.Tar"},
        {"/a/.hidden", ".hidden", "/a", "", "/a/.hidden"},
        {"/a/.hidden.vst3", ".hidden.vst3", "/a", "vst3", "/a/.hidden"},
        {"/a/name.", "name.", "/a", "", "/a/name."},
        {"/a.vst3/b", "b", "/a.vst3", "", "/a.vst3/b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PathText::lastComponent(c.path), c.last) << c.path;
        EXPECT_EQ(PathText::deletingLastComponent(c.path), c.parent) << c.path;
        EXPECT_EQ(PathText::extension(c.path), c.extension) << c.path;
        EXPECT_EQ(PathText::deletingExtension(c.path), c.withoutExtension) << c.path;
    }
}
