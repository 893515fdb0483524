/*
 * Checks that VERSION_ID is read from an os-release file with or without quotation marks, before a
 * carriage return or at an unterminated end, and that a file without it, or no file, gives no
 * value.
 */
#include "MorvanelCore/Platform/OSRelease.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

using namespace morvanel;

TEST(OSRelease, ReadsVersionID) {
    test::TempDir dir;
    const struct {
        const char* text;
        std::optional<std::string> version;
    } cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "12"},
        {"NAME=Ubuntu\nVERSION_ID='22.04'\r\n", "22.04"},
        {"VERSION_ID=15.6.1", "15.6.1"},
        {"ID=arch\nBUILD_ID=rolling\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        test::writeFile(dir / "os-release", c.text);
        EXPECT_EQ(OSRelease::versionID(dir / "os-release"), c.version) << c.text;
    }
    EXPECT_EQ(OSRelease::versionID(dir / "missing"), std::nullopt);
    // Needs the machine running the tests to name a VERSION_ID itself.
    EXPECT_TRUE(OSRelease::versionID(OSRelease::livePath()).has_value());
}
