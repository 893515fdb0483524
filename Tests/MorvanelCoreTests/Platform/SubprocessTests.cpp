#include "MorvanelCore/Platform/Subprocess.h"

#include <gtest/gtest.h>

namespace morvanel {
namespace {

TEST(Subprocess, ReturnsTheNonEmptyLinesOfStandardOutput) {
    EXPECT_EQ(Subprocess::lines("/bin/sh", {"-c", "printf 'a\\n\\nb\\n'; echo noise >&2"}),
              (std::vector<std::string>{"a", "b"}));
    // Arguments reach the program as they are: no shell reads them.
    EXPECT_EQ(Subprocess::lines("/bin/echo", {"$HOME; rm -rf x", "*"}),
              (std::vector<std::string>{"$HOME; rm -rf x *"}));
    // Invalid UTF-8 is replaced, the exit status is ignored, a last line without a line feed is kept.
    EXPECT_EQ(Subprocess::lines("/bin/sh", {"-c", "printf 'x\\377y\\nlast'; exit 3"}),
              (std::vector<std::string>{"x\xEF\xBF\xBDy", "last"}));
}

TEST(Subprocess, AProgramThatCannotStartGivesNoLines) {
    EXPECT_TRUE(Subprocess::lines("/nonexistent/tool", {"-s"}).empty());
    EXPECT_TRUE(Subprocess::lines("/", {}).empty());
}

} // namespace
} // namespace morvanel
