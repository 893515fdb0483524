#include "ProbeRun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace morvanel::probebay::test {
namespace {

const std::string kUsage =
    "usage: probebay [--check|--kind] au|vst3|clap|vst2 <path> [type:subtype:manufacturer]\n";

TEST(CommandLine, tooFewArgumentsPrintUsageAndExitTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"au"}, {"--kind", "vst2"}, {"--check"}, {"--kind"}, {"--check", "vst3"},
    };
    for (const auto& arguments : cases) {
        const auto result = runProbe(arguments, {{"DISPLAY", ""}});
        SCOPED_TRACE(testing::PrintToString(arguments));
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.errors, kUsage);
        EXPECT_EQ(result.report, "");
    }
}

TEST(CommandLine, unsupportedFormatWordsFail) {
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"--kind", "AU", "/nowhere"}, "FAIL Unsupported format: AU"},
        {{"--kind", "vst", "/nowhere"}, "FAIL Unsupported format: vst"},
        {{"--check", "vst2", "/nowhere"}, "FAIL Unsupported format: vst2"},
        {{"vst2", "/nowhere"}, "FAIL Unsupported format: vst2"},
        // An option is only recognised first: here "--kind" stands where the component triple stands.
        {{"vst2", testPlugin("vst2-instrument"), "--kind"}, "FAIL Unsupported format: vst2"},
    };
    for (const auto& [arguments, line] : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const auto result = runProbe(arguments, {{"DISPLAY", ""}, {"MVNL_LANGUAGE", "en"}});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.report, line + "\n");
    }
}

TEST(CommandLine, failureTextsFollowTheChosenLanguage) {
    const auto german = runProbe({"--kind", "AU", "x"}, {{"MVNL_LANGUAGE", "de"}});
    EXPECT_EQ(german.report, "FAIL Nicht unterstütztes Format: AU\n");
    // A language without a table of the host: the English texts.
    const auto klingon = runProbe({"--kind", "AU", "x"}, {{"MVNL_LANGUAGE", "tlh"}});
    EXPECT_EQ(klingon.report, "FAIL Unsupported format: AU\n");
}

TEST(CommandLine, kindQueryNeedsNoDisplay) {
    const auto result =
        runProbe({"--kind", "vst2", testPlugin("vst2-effect")}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(result.report, "KIND effect\n");
    EXPECT_EQ(result.exitCode, 0);
}

TEST(CommandLine, aClosedReportChannelIsNoReasonToStop) {
    int channel[2];
    ASSERT_EQ(::pipe2(channel, O_CLOEXEC), 0);
    ::close(channel[0]); // nobody reads: every write fails
    const std::string plugin = testPlugin("vst2-effect");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(channel[1], 1);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 2);
        ::execl(PROBEBAY_PATH, PROBEBAY_PATH, "--kind", "vst2", plugin.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(channel[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace morvanel::probebay::test
