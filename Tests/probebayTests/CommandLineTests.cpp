#include "ProbeRun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace morvanel::probebay::test {
namespace {

const std::string kUsage = "usage: probebay [--check|--kind] au|vst3|clap|vst2 <path> [type:subtype:manufacturer]\n";

TEST(CommandLine, TooFewArgumentsPrintUsageAndExitTwo) {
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

TEST(CommandLine, UnsupportedFormatWordsFail) {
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

TEST(CommandLine, FailureTextsFollowTheChosenLanguage) {
    const auto german = runProbe({"--kind", "AU", "x"}, {{"MVNL_LANGUAGE", "de"}});
    EXPECT_EQ(german.report, "FAIL Nicht unterstütztes Format: AU\n");
    // A language without a table of the host: the English texts.
    const auto klingon = runProbe({"--kind", "AU", "x"}, {{"MVNL_LANGUAGE", "tlh"}});
    EXPECT_EQ(klingon.report, "FAIL Unsupported format: AU\n");
}

TEST(CommandLine, KindQueryNeedsNoDisplay) {
    const auto result =
        runProbe({"--kind", "vst2", testPlugin("vst2-effect")}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(result.report, "KIND effect\n");
    EXPECT_EQ(result.exitCode, 0);
}

TEST(CommandLine, AClosedReportChannelIsNoReasonToStop) {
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

// A reader that has stopped reading leaves the report pipe full: a line that can't be written is lost, and the
// host still comes to its end (a crash included, whose handler writes too).
TEST(CommandLine, AFullReportPipeNeverHoldsTheHost) {
    struct Case {
        std::string plugin;
        const char* signal; // for vst2-signal
        int exitCode;
    };
    const std::vector<Case> cases = {
        {"vst2-effect", nullptr, 0},
        {"vst2-null", nullptr, 1},
        {"vst2-signal", "11", 139},
    };
    for (const auto& [plugin, signal, exitCode] : cases) {
        SCOPED_TRACE(plugin);
        int channel[2];
        ASSERT_EQ(::pipe2(channel, O_CLOEXEC | O_NONBLOCK), 0);
        const std::string filler(4096, 'x');
        while (::write(channel[1], filler.data(), filler.size()) > 0) {
        }
        // The host gets the pipe as any reader would hand it over: blocking.
        ASSERT_EQ(::fcntl(channel[1], F_SETFL, 0), 0);
        const std::string path = testPlugin(plugin);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::dup2(channel[1], 1);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 2);
            if (signal) {
                ::setenv("PROBE_SIGNAL", signal, 1);
            }
            ::setenv("MVNL_LANGUAGE", "en", 1);
            ::execl(PROBEBAY_PATH, PROBEBAY_PATH, "--kind", "vst2", path.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(channel[1]);
        int status = 0;
        pid_t ended = 0;
        for (int i = 0; i < 400 && (ended = ::waitpid(child, &status, WNOHANG)) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (ended == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        ::close(channel[0]);
        ASSERT_EQ(ended, child) << "the host hung on its full report pipe";
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), exitCode);
    }
}

} // namespace
} // namespace morvanel::probebay::test
