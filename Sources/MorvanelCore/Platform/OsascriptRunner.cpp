#include "MorvanelCore/Platform/OsascriptRunner.h"

#include "MorvanelCore/Support/Localization.h"
#include "MorvanelCore/Support/Unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace morvanel {
namespace {

/// pkexec's exit statuses: the user dismissed the authentication dialog; not authorised or no agent.
constexpr int kDismissed = 126;
constexpr int kNotAuthorised = 127;

struct Finished {
    int status = 0; ///< as `waitpid` gives it
    std::string output;
    std::string errors;
};

struct Pipe {
    int fds[2] = {-1, -1};
    ~Pipe() {
        closeEnd(0);
        closeEnd(1);
    }
    void closeEnd(int i) {
        if (fds[i] >= 0) ::close(fds[i]);
        fds[i] = -1;
    }
};

/// Starts `argv` without a shell, writes `input` to its standard input and closes it, and collects both
/// outputs until the program ends. Writing and reading interleave, so a program that answers before it has
/// read everything never blocks us. Throws `PrivilegedError::failed` when the program cannot be started.
// TODO(ChildProcess): move onto the shared child-process layer once it exists.
Finished runWithInput(const std::vector<std::string>& arguments, const std::string& input) {
    Pipe in, out, err;
    if (::pipe2(in.fds, O_CLOEXEC) != 0 || ::pipe2(out.fds, O_CLOEXEC) != 0 || ::pipe2(err.fds, O_CLOEXEC) != 0)
        throw PrivilegedError::failed(std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fds[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.fds[1], STDERR_FILENO);
    // The child starts with default signal handling, whatever the application ignores (SIGPIPE).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> storage = arguments;
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int started = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    in.closeEnd(0);
    out.closeEnd(1);
    err.closeEnd(1);
    if (started != 0) throw PrivilegedError::failed(fmt::format("{}: {}", arguments[0], std::strerror(started)));

    // Writing to a program that exits without reading everything must not raise SIGPIPE in this process: the
    // signal is blocked on this thread while we write, and one that arrived meanwhile is taken off again.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    const bool wasPending = sigismember(&pendingBefore, SIGPIPE) == 1;
    ::fcntl(in.fds[1], F_SETFL, ::fcntl(in.fds[1], F_GETFL) | O_NONBLOCK);

    Finished result;
    size_t written = 0;
    if (input.empty()) in.closeEnd(1);
    char buffer[65536];
    while (in.fds[1] >= 0 || out.fds[0] >= 0 || err.fds[0] >= 0) {
        pollfd fds[3];
        nfds_t count = 0;
        if (in.fds[1] >= 0) fds[count++] = {in.fds[1], POLLOUT, 0};
        if (out.fds[0] >= 0) fds[count++] = {out.fds[0], POLLIN, 0};
        if (err.fds[0] >= 0) fds[count++] = {err.fds[0], POLLIN, 0};
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == in.fds[1]) {
                const ssize_t n = ::write(in.fds[1], input.data() + written, input.size() - written);
                if (n > 0) written += static_cast<size_t>(n);
                // A program that stopped reading gets no more: what it did is in its outputs and its status.
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in.closeEnd(1);
            } else {
                const bool isOutput = fds[i].fd == out.fds[0];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0)
                    (isOutput ? result.output : result.errors).append(buffer, static_cast<size_t>(n));
                else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                    isOutput ? out.closeEnd(0) : err.closeEnd(0);
            }
        }
    }
    if (!wasPending) {
        const timespec none{0, 0};
        while (::sigtimedwait(&pipeSignal, nullptr, &none) == SIGPIPE) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    while (::waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
    }
    return result;
}

bool isTrustedLauncher(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

const std::vector<std::string>& OsascriptRunner::prompts() {
    static const std::vector<std::string> all = {
        "Morvanel needs to move plugin system files to the Trash.",
        "Morvanel needs to replace plugins in the system folders.",
        "Morvanel needs to put the plugins back in the system folders.",
    };
    return all;
}

std::string OsascriptRunner::launcherName(size_t index) {
    return fmt::format("admin-script-{}", index + 1);
}

std::string OsascriptRunner::launcherScript() {
    return "#!/bin/sh\nexec /bin/sh -s\n";
}

std::string OsascriptRunner::polkitPolicy(const std::string& launcherFolder) {
    auto escaped = [](const std::string& text) {
        std::string out;
        for (const char c : text) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
            }
        }
        return out;
    };
    std::string policy =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE policyconfig PUBLIC \"-//freedesktop//DTD PolicyKit Policy Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd\">\n"
        "<policyconfig>\n"
        "  <vendor>Morvanel</vendor>\n";
    const auto& all = prompts();
    for (size_t i = 0; i < all.size(); ++i) {
        policy += fmt::format("  <action id=\"org.morvanel.{}\">\n", launcherName(i));
        policy += "    <description>" + escaped(all[i]) + "</description>\n";
        policy += "    <message>" + escaped(all[i]) + "</message>\n";
        policy += "    <defaults>\n"
                  "      <allow_any>auth_admin</allow_any>\n"
                  "      <allow_inactive>auth_admin</allow_inactive>\n"
                  "      <allow_active>auth_admin</allow_active>\n"
                  "    </defaults>\n";
        policy += "    <annotate key=\"org.freedesktop.policykit.exec.path\">" +
                  escaped(launcherFolder + "/" + launcherName(i)) + "</annotate>\n";
        policy += "  </action>\n";
    }
    policy += "</policyconfig>\n";
    return policy;
}

std::vector<std::string> OsascriptRunner::commandLine(const std::string& prompt) const {
    if (!asAdministrator) return {shell, "-s"};
    const auto& all = prompts();
    const auto it = std::find(all.begin(), all.end(), prompt);
    if (!launcherFolder.empty() && it != all.end()) {
        const std::string launcher = launcherFolder + "/" + launcherName(static_cast<size_t>(it - all.begin()));
        if (isTrustedLauncher(launcher)) return {pkexec, launcher};
    }
    return {pkexec, shell, "-s"};
}

std::string OsascriptRunner::run(const std::string& script, const std::string& prompt) {
    const Finished finished = runWithInput(commandLine(prompt), script);
    if (WIFEXITED(finished.status) && WEXITSTATUS(finished.status) == 0) return Unicode::lossyUTF8(finished.output);
    std::string errors = Unicode::lossyUTF8(finished.errors);
    if (WIFEXITED(finished.status)) {
        const int code = WEXITSTATUS(finished.status);
        if (asAdministrator && code == kDismissed) throw PrivilegedError::cancelled();
        if (errors.empty())
            errors = code == kNotAuthorised && asAdministrator
                         ? tr("Not authorised to run the administrator script.")
                         : tr("The administrator script ended with status %lld.", code);
    } else if (errors.empty()) {
        errors = tr("The administrator script was stopped by signal %lld.", WTERMSIG(finished.status));
    }
    throw PrivilegedError::failed(errors);
}

} // namespace morvanel
