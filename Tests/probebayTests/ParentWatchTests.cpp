#include "ProbeRun.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

namespace morvanel::probebay::test {
namespace {

// The host loads a plug-in that never returns from its entry point; its parent then ends. The host must end too.
TEST(ParentWatch, TheHostEndsWithItsParent) {
    morvanel::test::TempDir temp;
    const std::string marker = (temp / "entered").string();
    int channel[2];
    ASSERT_EQ(::pipe2(channel, O_CLOEXEC), 0);

    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        // The short-lived parent: starts the host, waits until the plug-in hangs, tells the host's id, ends.
        const pid_t host = ::fork();
        if (host == 0) {
            ::setenv("PROBE_MARKER", marker.c_str(), 1);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(PROBEBAY_PATH, PROBEBAY_PATH, "--kind", "vst2", testPlugin("vst2-hang").c_str(), nullptr);
            ::_exit(127);
        }
        for (int i = 0; i < 600 && !std::filesystem::exists(marker); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        [[maybe_unused]] auto written = ::write(channel[1], &host, sizeof host);
        ::_exit(0);
    }
    ::close(channel[1]);
    pid_t host = 0;
    ASSERT_EQ(::read(channel[0], &host, sizeof host), static_cast<ssize_t>(sizeof host));
    ::close(channel[0]);
    ASSERT_TRUE(std::filesystem::exists(marker)) << "the plug-in's entry point was never reached";

    // Watch the host (now someone else's child) before letting its parent go.
    const int watch = static_cast<int>(::syscall(SYS_pidfd_open, host, 0));
    ASSERT_TRUE(watch >= 0 || errno == ESRCH); // ESRCH: the host has already ended and been reaped
    int status = 0;
    ASSERT_EQ(::waitpid(parent, &status, 0), parent);

    if (watch < 0) {
        return;
    }
    pollfd entry{watch, POLLIN, 0};
    const int ready = ::poll(&entry, 1, 20000);
    ::close(watch);
    if (ready != 1) {
        ::kill(host, SIGKILL);
    }
    EXPECT_EQ(ready, 1) << "the host outlived its parent";
}

// A plug-in closes the host's process descriptor of its parent (a double close elsewhere) and the host is stopped
// and continued, so the watch waits again on a descriptor that is gone. The parent is still there: the host
// goes on and answers.
TEST(ParentWatch, AClosedDescriptorIsNoSignThatTheParentEnded) {
    const auto result = runProbe({"--kind", "vst2", testPlugin("vst2-close-watch")}, {{"MVNL_LANGUAGE", "en"}});
    EXPECT_EQ(result.report, "KIND instrument\n") << result.errors;
    EXPECT_EQ(result.exitCode, 0);
}

} // namespace
} // namespace morvanel::probebay::test
