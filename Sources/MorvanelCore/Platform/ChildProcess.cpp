#include "MorvanelCore/Platform/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

// This C library's header declares its functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

extern char** environ;

namespace morvanel {
namespace {

void closeFd(int& fd) noexcept {
    if (fd >= 0) ::close(fd); // never retried: on Linux the descriptor is gone even when close fails
    fd = -1;
}

/// Moves `fd` to a number above the standard three, so that setting up the child's streams never overwrites a
/// pipe end that happens to sit there (a parent started with a standard stream closed).
bool raiseAboveStandard(int& fd) {
    if (fd > STDERR_FILENO) return true;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    fd = moved;
    return fd >= 0;
}

/// A pipe with both ends close-on-exec, numbered above the standard three.
bool makePipe(int (&ends)[2]) {
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    if (raiseAboveStandard(ends[0]) && raiseAboveStandard(ends[1])) return true;
    closeFd(ends[0]);
    closeFd(ends[1]);
    return false;
}

/// One `write` with SIGPIPE held back in this thread: a pipe without a reader gives EPIPE, and the signal the
/// kernel raised for it is taken off this thread's pending set before the mask is restored.
ssize_t writeWithoutSigpipe(int fd, const char* bytes, size_t size) {
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    const bool wasPending = sigismember(&pendingBefore, SIGPIPE) == 1;

    ssize_t written;
    do {
        written = ::write(fd, bytes, size);
    } while (written < 0 && errno == EINTR);
    const int writeError = errno;

    if (written < 0 && writeError == EPIPE && !wasPending) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = writeError;
    return written;
}

ChildProcess::Exit exitOf(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return ChildProcess::Exit::exited(info.si_status);
    return ChildProcess::Exit::killedBy(info.si_status);
}

/// The parent's environment with `changes` applied, as "NAME=value" texts.
std::vector<std::string> environmentWith(const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> out;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text = *entry;
        const std::string name(text.substr(0, text.find('=')));
        if (!changes.count(name)) out.emplace_back(text);
    }
    for (const auto& [name, value] : changes) {
        if (value) out.push_back(name + "=" + *value);
    }
    return out;
}

/// Spawn settings that undo what the parent may have changed: default signal actions, nothing blocked.
struct SpawnAttributes {
    posix_spawnattr_t attr;
    bool ready = false;

    SpawnAttributes() {
        if (posix_spawnattr_init(&attr) != 0) return;
        sigset_t all;
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        sigset_t none;
        sigemptyset(&none);
        ready = posix_spawnattr_setsigdefault(&attr, &all) == 0 && posix_spawnattr_setsigmask(&attr, &none) == 0 &&
                posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
};

/// One standard stream of the child: the file action that sets it up, and the parent's end when it is a pipe.
struct StreamSetup {
    int parentEnd = -1;
    int childEnd = -1;

    bool prepare(const ChildProcess::Stream& stream, int target, posix_spawn_file_actions_t& actions) {
        const bool reading = target == STDIN_FILENO;
        switch (stream.kind) {
        case ChildProcess::Stream::Kind::inherit: return true;
        case ChildProcess::Stream::Kind::null:
            return posix_spawn_file_actions_addopen(&actions, target, "/dev/null", reading ? O_RDONLY : O_WRONLY, 0) ==
                   0;
        case ChildProcess::Stream::Kind::file:
            return posix_spawn_file_actions_addopen(&actions, target, stream.path.c_str(),
                                                    reading ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0600) == 0;
        case ChildProcess::Stream::Kind::pipe: {
            int ends[2];
            if (!makePipe(ends)) return false;
            parentEnd = reading ? ends[1] : ends[0];
            childEnd = reading ? ends[0] : ends[1];
            return posix_spawn_file_actions_adddup2(&actions, childEnd, target) == 0;
        }
        }
        return false;
    }
};

} // namespace

std::optional<ChildProcess> ChildProcess::start(const Options& options, std::string* error) {
    auto failWith = [error](int code) -> std::optional<ChildProcess> {
        if (error) *error = std::strerror(code);
        return std::nullopt;
    };

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return failWith(errno);
    StreamSetup streams[3];
    const Stream* wanted[3] = {&options.input, &options.output, &options.errors};
    bool prepared = true;
    for (int i = 0; i < 3 && prepared; ++i) prepared = streams[i].prepare(*wanted[i], i, actions);
    // Nothing else of the parent's reaches the child, close-on-exec or not.
    prepared = prepared && posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0;
    const int prepareError = errno;

    auto closeAll = [&streams] {
        for (auto& s : streams) {
            closeFd(s.parentEnd);
            closeFd(s.childEnd);
        }
    };
    SpawnAttributes attributes;
    if (!prepared || !attributes.ready) {
        posix_spawn_file_actions_destroy(&actions);
        closeAll();
        return failWith(prepared ? EINVAL : prepareError);
    }

    std::vector<std::string> argText{options.executable};
    argText.insert(argText.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (auto& text : argText) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText = environmentWith(options.environment);
    std::vector<char*> envp;
    for (auto& text : envText) envp.push_back(text.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int spawnError =
        ::posix_spawn(&pid, options.executable.c_str(), &actions, &attributes.attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    for (auto& s : streams) closeFd(s.childEnd);
    if (spawnError != 0) {
        closeAll();
        return failWith(spawnError);
    }

    // Nobody has waited for the child yet, so its id cannot have been given to another process in between.
    const int pidfd = pidfd_open(pid, 0);
    if (pidfd < 0) {
        const int openError = errno;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        closeAll();
        return failWith(openError);
    }

    ChildProcess child;
    child.pid_ = pid;
    child.pidfd_ = pidfd;
    child.input_ = std::exchange(streams[0].parentEnd, -1);
    child.output_ = std::exchange(streams[1].parentEnd, -1);
    child.errors_ = std::exchange(streams[2].parentEnd, -1);
    return child;
}

std::optional<ChildProcess::Completed> ChildProcess::run(const Options& options, std::string_view input,
                                                         std::string* error) {
    auto started = start(options, error);
    if (!started) return std::nullopt;
    ChildProcess& child = *started;
    Completed done;

    if (child.input_ >= 0) {
        ::fcntl(child.input_, F_SETFL, ::fcntl(child.input_, F_GETFL) | O_NONBLOCK);
        if (input.empty()) child.closeInput();
    }
    // Output, errors and input are served together, so a child that fills one pipe while we wait on another never
    // blocks the two of us.
    while (child.input_ >= 0 || child.output_ >= 0 || child.errors_ >= 0) {
        pollfd entries[3] = {{child.output_, POLLIN, 0}, {child.errors_, POLLIN, 0}, {child.input_, POLLOUT, 0}};
        if (::poll(entries, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        std::string* sinks[2] = {&done.output, &done.errors};
        int* fds[2] = {&child.output_, &child.errors_};
        for (int i = 0; i < 2; ++i) {
            if (entries[i].fd < 0 || !(entries[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[16384];
            const ssize_t got = ::read(*fds[i], buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                closeFd(*fds[i]);
            }
        }
        if (entries[2].fd >= 0 && entries[2].revents) {
            const ssize_t put = writeWithoutSigpipe(child.input_, input.data(), input.size());
            if (put > 0) input.remove_prefix(static_cast<size_t>(put));
            if ((put < 0 && errno != EAGAIN) || input.empty()) child.closeInput();
        }
    }
    done.exit = child.wait();
    return done;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)),
      input_(std::exchange(other.input_, -1)), output_(std::exchange(other.output_, -1)),
      errors_(std::exchange(other.errors_, -1)), exit_(std::exchange(other.exit_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::exchange(other.pidfd_, -1);
        input_ = std::exchange(other.input_, -1);
        output_ = std::exchange(other.output_, -1);
        errors_ = std::exchange(other.errors_, -1);
        exit_ = std::exchange(other.exit_, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    release();
}

void ChildProcess::release() noexcept {
    if (pidfd_ >= 0 && !exit_) {
        kill(SIGKILL);
        wait();
    }
    closeFd(input_);
    closeFd(output_);
    closeFd(errors_);
    closeFd(pidfd_);
    pid_ = -1;
}

bool ChildProcess::writeInput(std::string_view bytes) {
    while (!bytes.empty()) {
        if (input_ < 0) return false;
        const ssize_t put = writeWithoutSigpipe(input_, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno != EAGAIN) return false;
            pollfd entry{input_, POLLOUT, 0};
            ::poll(&entry, 1, -1);
            continue;
        }
        bytes.remove_prefix(static_cast<size_t>(put));
    }
    return true;
}

void ChildProcess::closeInput() {
    closeFd(input_);
}

void ChildProcess::closeOutput() {
    closeFd(output_);
}

bool ChildProcess::kill(int signal) const {
    return pidfd_ >= 0 && pidfd_send_signal(pidfd_, signal, nullptr, 0) == 0;
}

bool ChildProcess::hasEnded() const {
    if (pidfd_ < 0) return true;
    pollfd entry{pidfd_, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

ChildProcess::Exit ChildProcess::wait() {
    while (!exit_) {
        wait(std::chrono::hours(1));
    }
    return *exit_;
}

std::optional<ChildProcess::Exit> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (exit_ || pidfd_ < 0) return exit_;
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        siginfo_t info{};
        const int reaped =
            ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED | WNOHANG);
        if (reaped == 0 && info.si_pid != 0) {
            exit_ = exitOf(info);
            return exit_;
        }
        if (reaped < 0 && errno != EINTR) {
            // Reaped behind our back (a SIGCHLD set to be ignored, or a wait on any child elsewhere): the status
            // is lost.
            exit_ = Exit::killedBy(0);
            return exit_;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd entry{pidfd_, POLLIN, 0};
        ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    }
}

} // namespace morvanel
