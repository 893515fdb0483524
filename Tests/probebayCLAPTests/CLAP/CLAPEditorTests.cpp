// CLAP editors embedded in the host's window, on an X server of the test's own: the test modules' X11 child
// windows and Debian's zam-plugins editors.

#include "CLAPTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace morvanel::probebay::test {
namespace {

using Lines = std::vector<std::string>;

class CLAPEditorTest : public testing::Test {
protected:
    void SetUp() override {
        environment_ = xEnvironment();
        if (!environment_) {
            GTEST_SKIP() << "no X server (Xvfb) to open windows on";
        }
    }

    ProbeResult run(const std::vector<std::string>& arguments, int timeoutSeconds = 60) const {
        return runProbe(arguments, *environment_, timeoutSeconds);
    }

    std::optional<std::map<std::string, std::string>> environment_;
};

TEST_F(CLAPEditorTest, AnInstrumentWithAnEditorReportsItsSizeThenSounds) {
    const auto result = run({"--check", "clap", testCLAP("clap-synth")});
    EXPECT_EQ(result.lines(), (Lines{"INSTRUMENT", "LOADED Test Synth", "EDITOR 320 180", "NOTE", "SOUND -6"}))
        << result.errors;
    EXPECT_EQ(result.exitCode, 0);
}

TEST_F(CLAPEditorTest, EditorFailuresAndAMissingSize) {
    struct Case {
        std::string module;
        Lines lines;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {"clap-gui-create-fails", {"LOADED Test Effect", "FAIL The interface can't be created"}, 1},
        {"clap-gui-parent-fails", {"LOADED Test Effect", "FAIL The interface doesn't attach to the window"}, 1},
        // The size query fails: the window takes its default size and the line carries 0 and 0.
        {"clap-gui-no-size", {"LOADED Test Effect", "EDITOR 0 0"}, 0},
    };
    for (const auto& [module, lines, exitCode] : cases) {
        SCOPED_TRACE(module);
        const auto result = run({"--check", "clap", testCLAP(module)});
        EXPECT_EQ(result.lines(), lines) << result.errors;
        EXPECT_EQ(result.exitCode, exitCode);
    }
}

TEST_F(CLAPEditorTest, TimersDescriptorsCallbacksAndResizesRunOnTheHostLoop) {
    // Interactive: the editor's timer writes to a pipe, the descriptor watch reads it and asks for a
    // main-thread callback. That asks for a resize to 0 × 300 (answered, ignored), then for 400 × 250; the
    // editor reports the size of the view it sits in after each and ends the process with 42.
    const auto result = run({"clap", testCLAP("clap-callbacks")}, 30);
    EXPECT_EQ(result.lines(), (Lines{"LOADED Test Effect", "EDITOR 320 180"}));
    EXPECT_EQ(result.exitCode, 42) << result.errors;
    std::vector<std::string> said;
    std::size_t at = 0;
    while ((at = result.errors.find("test-clap: ", at)) != std::string::npos) {
        at += 11;
        said.push_back(result.errors.substr(at, result.errors.find('\n', at) - at));
    }
    EXPECT_EQ(said, (std::vector<std::string>{"timer", "descriptor", "main thread", "resize answered", "size 320x180",
                                              "resize answered", "size 400x250"}))
        << result.errors;
}

TEST_F(CLAPEditorTest, AHugeEditorIsReportedAsGivenAndItsWindowFitsTheScreen) {
    // The editor asks for 100000 × 100000, later for 200000 × 200000; the test server's screen is 1280 × 1024.
    const auto result = run({"clap", testCLAP("clap-huge-editor")}, 30);
    EXPECT_EQ(result.lines(), (Lines{"LOADED Test Effect", "EDITOR 100000 100000"}));
    EXPECT_EQ(result.exitCode, 42) << result.errors;
    std::vector<std::pair<unsigned, unsigned>> sizes;
    std::size_t at = 0;
    while ((at = result.errors.find("test-clap: size ", at)) != std::string::npos) {
        at += 16;
        unsigned width = 0;
        unsigned height = 0;
        if (std::sscanf(result.errors.c_str() + at, "%ux%u", &width, &height) == 2) {
            sizes.emplace_back(width, height);
        }
    }
    ASSERT_EQ(sizes.size(), 2u) << result.errors;
    for (const auto& [width, height] : sizes) {
        EXPECT_GT(width, 0u);
        EXPECT_GT(height, 0u);
        EXPECT_LE(width, 1280u);
        EXPECT_LE(height, 1024u);
    }
}

TEST_F(CLAPEditorTest, DebianCLAPEffectsShowTheirEditors) {
    const std::vector<std::pair<std::string, std::string>> effects = {
        {"ZamComp", "EDITOR 800 107"}, {"ZamDelay", "EDITOR 418 290"}, {"ZamVerb", "EDITOR 313 163"}};
    for (const auto& [name, editor] : effects) {
        const std::string path = "/usr/lib/clap/" + name + ".clap";
        if (!std::filesystem::exists(path)) {
            GTEST_SKIP() << "zam-plugins is not installed";
        }
        SCOPED_TRACE(name);
        const auto result = run({"--check", "clap", path});
        EXPECT_EQ(result.lines(), (Lines{"LOADED " + name, editor})) << result.errors;
        EXPECT_EQ(result.exitCode, 0);
    }
}

} // namespace
} // namespace morvanel::probebay::test
