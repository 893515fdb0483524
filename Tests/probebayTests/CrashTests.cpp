#include "ProbeRun.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace morvanel::probebay::test {
namespace {

ProbeResult kindOf(const std::string& plugin, std::map<std::string, std::string> environment = {}) {
    environment.emplace("MVNL_LANGUAGE", "en");
    return runProbe({"--kind", "vst2", testPlugin(plugin)}, environment);
}

TEST(CrashHandler, CrashSignalsAreReportedWithTheirNumber) {
    for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGABRT, SIGFPE, SIGTRAP}) {
        SCOPED_TRACE(signal);
        const auto result = kindOf("vst2-signal", {{"PROBE_SIGNAL", std::to_string(signal)}});
        EXPECT_EQ(result.report, "CRASH " + std::to_string(signal) + "\n");
        EXPECT_EQ(result.exitCode, 128 + signal);
    }
}

TEST(CrashHandler, RealFaultsInTheEntryPoint) {
    const auto nullWrite = kindOf("vst2-null-write");
    EXPECT_EQ(nullWrite.report, "CRASH 11\n");
    EXPECT_EQ(nullWrite.exitCode, 139);
    // A stack overflow still reaches the handler: it runs on a stack of its own.
    const auto overflow = kindOf("vst2-overflow");
    EXPECT_EQ(overflow.report, "CRASH 11\n");
    EXPECT_EQ(overflow.exitCode, 139);
    // Also on a thread the plug-in started: every thread gets a signal stack of its own.
    const auto threadOverflow = kindOf("vst2-thread-overflow");
    EXPECT_EQ(threadOverflow.report, "CRASH 11\n");
    EXPECT_EQ(threadOverflow.exitCode, 139);
}

TEST(CrashHandler, UncaughtExceptionsFailWithTheirReason) {
    struct Case {
        std::string plugin;
        std::map<std::string, std::string> environment;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"vst2-throw", {{"PROBE_REASON", "boom"}}, "FAIL Plugin exception: boom"},
        {"vst2-throw", {}, "FAIL Plugin exception: unknown"},
        {"vst2-throw-int", {}, "FAIL Plugin exception: unknown"},
        {"vst2-throw-int", {{"MVNL_LANGUAGE", "de"}}, "FAIL Ausnahme im Plug-in: unbekannt"},
        {"vst2-throw-thread", {}, "FAIL Plugin exception: thrown on a worker"},
        // A reason holding a line break stays one line.
        {"vst2-throw", {{"PROBE_REASON", "bad\nKIND instrument"}}, "FAIL Plugin exception: bad KIND instrument"},
        // A reason that is not UTF-8 counts as empty.
        {"vst2-throw", {{"PROBE_REASON", "caf\xe9"}}, "FAIL Plugin exception: "},
    };
    for (const auto& [plugin, environment, line] : cases) {
        SCOPED_TRACE(line);
        const auto result = kindOf(plugin, environment);
        EXPECT_EQ(result.report, line + "\n");
        EXPECT_EQ(result.exitCode, 1);
    }
}

TEST(CrashHandler, AnExitOfThePluginRunsNoCleanUp) {
    morvanel::test::TempDir temp;
    const std::string marker = (temp / "cleaned-up").string();
    const auto result = kindOf("vst2-exit", {{"PROBE_MARKER", marker}});
    EXPECT_EQ(result.exitCode, 3); // the plug-in's own status
    EXPECT_EQ(result.report, "");
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the plug-in's static objects were destroyed";
}

} // namespace
} // namespace morvanel::probebay::test
