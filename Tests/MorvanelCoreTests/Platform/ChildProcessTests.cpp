#include "MorvanelCore/Platform/ChildProcess.h"

#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace morvanel {
namespace {

using namespace std::chrono_literals;

ChildProcess::Options shell(const std::string& script) {
    ChildProcess::Options options;
    options.executable = "/bin/sh";
    options.arguments = {"-c", script};
    return options;
}

TEST(ChildProcess, RunsWithoutAShellAndReportsHowTheChildEnded) {
    // Arguments reach the program exactly as given; a name without a folder is not looked up in PATH.
    ChildProcess::Options echo;
    echo.executable = "/bin/echo";
    echo.arguments = {"$(id); *", "`x`"};
    EXPECT_EQ(ChildProcess::run(echo)->output, "$(id); * `x`\n");

    std::string error;
    ChildProcess::Options bare;
    bare.executable = "sh";
    EXPECT_FALSE(ChildProcess::start(bare, &error));
    EXPECT_EQ(error, "No such file or directory");

    const struct {
        const char* script;
        ChildProcess::Exit exit;
    } cases[] = {
        {"exit 0", ChildProcess::Exit::exited(0)},
        {"exit 3", ChildProcess::Exit::exited(3)},
        {"kill -SEGV $$", ChildProcess::Exit::killedBy(SIGSEGV)},
        {"kill -BUS $$", ChildProcess::Exit::killedBy(SIGBUS)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChildProcess::run(shell(c.script))->exit, c.exit) << c.script;
    }
}

TEST(ChildProcess, PipesBothWaysWithoutDeadlock) {
    // A megabyte through cat: the child fills its output pipe long before it has read all of its input.
    std::string input(1 << 20, 'x');
    for (size_t i = 0; i < input.size(); i += 100) input[i] = '\n';
    ChildProcess::Options cat = shell("cat; echo done >&2");
    cat.input = ChildProcess::Stream::pipe();
    cat.errors = ChildProcess::Stream::pipe();
    const auto done = ChildProcess::run(cat, input);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->output, input);
    EXPECT_EQ(done->errors, "done\n");
    EXPECT_EQ(done->exit, ChildProcess::Exit::exited(0));
}

TEST(ChildProcess, EnvironmentAndStreamsAreSetAsAsked) {
    test::TempDir dir;
    setenv("MVNL_CHILD_REMOVED", "old", 1);
    ChildProcess::Options options = shell("echo \"$MVNL_CHILD_SET|${MVNL_CHILD_REMOVED-unset}\"; echo oops >&2; "
                                          "read line; echo \"in:$line\"");
    options.environment = {{"MVNL_CHILD_SET", "a b"}, {"MVNL_CHILD_REMOVED", std::nullopt}};
    options.errors = ChildProcess::Stream::file((dir / "errors").string());
    test::writeFile(dir / "input", "from file\n");
    options.input = ChildProcess::Stream::file((dir / "input").string());
    const auto done = ChildProcess::run(options);
    unsetenv("MVNL_CHILD_REMOVED");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->output, "a b|unset\nin:from file\n");
    EXPECT_EQ(test::readFile(dir / "errors"), "oops\n");
}

TEST(ChildProcess, ChildStartsCleanWhateverTheParentChanged) {
    // The parent ignores SIGTERM, blocks SIGUSR1 and holds a descriptor without close-on-exec: the child gets the
    // default actions, an empty mask and its three standard streams only.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    sigaction(SIGTERM, &ignore, &previous);
    sigset_t usr1, oldMask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &oldMask);
    const int leaked = ::open("/dev/null", O_RDONLY);

    // A plain command, with no pipe of the shell's own open while it lists the shell's descriptors.
    const auto done = ChildProcess::run(shell("ls /proc/$$/fd; kill -TERM $$; sleep 5"));

    ::close(leaked);
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGTERM, &previous, nullptr);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->output, "0\n1\n2\n");
    EXPECT_EQ(done->exit, ChildProcess::Exit::killedBy(SIGTERM));
}

TEST(ChildProcess, SignalsAndWaitsGoThroughThePidfd) {
    auto child = ChildProcess::start(shell("exec sleep 30"));
    ASSERT_TRUE(child);
    EXPECT_FALSE(child->hasEnded());
    EXPECT_EQ(child->wait(0ms), std::nullopt);
    EXPECT_EQ(child->wait(50ms), std::nullopt);
    EXPECT_TRUE(child->kill(SIGTERM));
    EXPECT_EQ(child->wait(), ChildProcess::Exit::killedBy(SIGTERM));
    // Reaped: the id may belong to someone else by now, and nothing reaches it.
    EXPECT_TRUE(child->hasEnded());
    EXPECT_FALSE(child->kill(SIGKILL));
    EXPECT_EQ(child->wait(0ms), ChildProcess::Exit::killedBy(SIGTERM));

    // A child that is destroyed while it runs is killed and waited for, not left behind.
    pid_t pid = -1;
    {
        auto running = ChildProcess::start(shell("exec sleep 30"));
        ASSERT_TRUE(running);
        pid = running->pid();
    }
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(ChildProcess, WritingToAChildThatIsGoneFailsWithoutSigpipe) {
    // SIGPIPE at its default action would end this test program.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    struct sigaction previous {};
    sigaction(SIGPIPE, &byDefault, &previous);

    ChildProcess::Options options = shell("read line; echo \"got:$line\"");
    options.input = ChildProcess::Stream::pipe();
    auto child = ChildProcess::start(options);
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->writeInput("GO\n"));
    EXPECT_EQ(child->wait(), ChildProcess::Exit::exited(0));
    EXPECT_FALSE(child->writeInput("GO\n"));
    EXPECT_FALSE(child->writeInput("again\n"));
    child->closeInput();
    EXPECT_FALSE(child->writeInput("closed\n"));

    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    sigaction(SIGPIPE, &previous, nullptr);
}

} // namespace
} // namespace morvanel
