/*
 * Runs a callback in a forked child and carries its answer back through a pipe. The public methods
 * differ only in the step that changes the child's user before the callback runs; runChild does
 * the fork, the time limit and the collecting. The child sends one message, a tag byte followed by
 * text, and the parent turns that and the exit status into a ChildResult. The parent reads the
 * pipe to its end before it waits for the child, and the steps that change ids depend on their
 * order.
 */
#include "TestSupport/Unprivileged.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <grp.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace morvanel::test {
namespace {

// The first byte the child writes tells the parent how it ended; the rest is the output or the reason.
constexpr char kFinished = 'F';
constexpr char kUnavailable = 'U';
constexpr char kThrew = 'X';

// A pipe may take only part of the bytes, so this loops over the rest. An interrupted write is
// tried again; another error ends it silently, as the child has no other way to report.
void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

// Ends when the last write end of the pipe is closed, so the caller must close its own copy first
// or this never returns.
std::string readAll(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return out;
        out.append(buffer, static_cast<size_t>(n));
    }
}

/// Drops every right of root for good; "" on success, else why it failed.
std::string dropPrivileges() {
    // Without an effective root user there is nothing to drop, and the check runs as the test's
    // own user.
    if (::geteuid() != 0) return "";
    // Groups go first and the user last: once the user is no longer root, the kernel refuses to
    // change the groups.
    if (::setgroups(0, nullptr) != 0) return std::string("setgroups: ") + std::strerror(errno);
    if (::setgid(Unprivileged::groupID) != 0) return std::string("setgid: ") + std::strerror(errno);
    if (::setuid(Unprivileged::userID) != 0) return std::string("setuid: ") + std::strerror(errno);
    if (::getuid() != Unprivileged::userID || ::geteuid() != Unprivileged::userID ||
        ::getegid() != Unprivileged::groupID)
        return "the user ids did not change";
    // Called by root, setuid sets the real, effective and saved ids together, so this attempt must
    // fail. If it succeeds, the check would not be unprivileged, and the run counts as
    // unavailable.
    if (::setuid(0) == 0) return "root rights could be taken back";
    return "";
}

/// Becomes `uid`:`gid` with no supplementary groups, keeping root as the saved user and group: unprivileged in all
/// it does, yet able to start a step as root; "" on success, else why it failed.
std::string becomeUser(uid_t uid, gid_t gid) {
    if (::geteuid() != 0) return "";
    if (::setgroups(0, nullptr) != 0) return std::string("setgroups: ") + std::strerror(errno);
    // The third argument leaves 0 as the saved id, which becomeRoot relies on later. The group
    // still has to change before the user, while the process has the right to do so.
    if (::setresgid(gid, gid, 0) != 0) return std::string("setresgid: ") + std::strerror(errno);
    if (::setresuid(uid, uid, 0) != 0) return std::string("setresuid: ") + std::strerror(errno);
    if (::getuid() != uid || ::geteuid() != uid || ::getegid() != gid) return "the user ids did not change";
    return "";
}

/// Takes root's rights back for good, where the saved user is root; "" on success, else why it failed.
std::string becomeRoot() {
    if (::geteuid() == 0 && ::getuid() == 0) return "";
    // The saved id starts at 1 so that a failed getresuid reads as having no root rights.
    uid_t real = 0, effective = 0, saved = 1;
    ::getresuid(&real, &effective, &saved);
    if (saved != 0) return "the test runs without root rights";
    // The user comes before the group here, the reverse of dropping: only with the effective user
    // back at 0 may the process set its group ids to 0.
    if (::setresuid(0, 0, 0) != 0) return std::string("setresuid: ") + std::strerror(errno);
    if (::setresgid(0, 0, 0) != 0) return std::string("setresgid: ") + std::strerror(errno);
    return "";
}

// The shared path of the public methods. An empty `enter` leaves the child's rights as they are;
// otherwise a non-empty string from it means the rights could not be changed, and `check` is not
// run. The result starts as failed, so the early returns need to fill in only `detail`.
ChildResult runChild(const std::function<std::string()>& check, std::chrono::seconds timeLimit,
                     const std::function<std::string()>& enter) {
    ChildResult result;
    int fds[2];
    // Close-on-exec keeps programs started by the check from holding the write end open, which
    // would keep the parent reading after the child is gone.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        result.detail = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        result.detail = std::string("fork: ") + std::strerror(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return result;
    }
    if (pid == 0) {
        // Child: never returns into the test framework; _exit skips the parent's destructors and handlers.
        ::close(fds[0]);
        ::alarm(static_cast<unsigned>(timeLimit.count()));
        if (enter) {
            if (const std::string why = enter(); !why.empty()) {
                writeAll(fds[1], std::string(1, kUnavailable) + why);
                ::_exit(0);
            }
        }
        std::string message;
        // Exceptions are turned into a message here, since one that escaped would unwind into the
        // child's copy of the test framework.
        try {
            message = std::string(1, kFinished) + check();
        } catch (const std::exception& e) {
            message = std::string(1, kThrew) + e.what();
        } catch (...) {
            message = std::string(1, kThrew) + "unknown exception";
        }
        writeAll(fds[1], message);
        ::_exit(0);
    }

    ::close(fds[1]);
    // Reading comes before waitpid because a pipe holds a limited amount: a child with a large
    // answer would block in write while the parent waited for it to exit.
    const std::string message = readAll(fds[0]);
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    // A signal outranks whatever was read, so a partial answer from a killed child is never taken
    // for output. SIGALRM is how the alarm set in the child shows up.
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        result.detail = signal == SIGALRM ? "the check did not end within " + std::to_string(timeLimit.count()) + " s"
                                          : std::string("the check died of signal ") + ::strsignal(signal);
        return result;
    }
    // A check that returns an empty string still sends its tag byte, so an empty message means
    // that the child ended before it could answer.
    if (message.empty()) {
        result.detail = "the check ended without an answer (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
        return result;
    }
    switch (message.front()) {
    case kFinished:
        result.status = ChildResult::Status::finished;
        result.output = message.substr(1);
        break;
    case kUnavailable:
        result.status = ChildResult::Status::unavailable;
        result.detail = message.substr(1);
        break;
    default: result.detail = "the check threw: " + message.substr(1); break;
    }
    return result;
}

} // namespace

ChildResult Unprivileged::run(const std::function<std::string()>& check, std::chrono::seconds timeLimit) {
    return runChild(check, timeLimit, dropPrivileges);
}

ChildResult Unprivileged::runInChild(const std::function<std::string()>& check, std::chrono::seconds timeLimit) {
    return runChild(check, timeLimit, nullptr);
}

ChildResult Unprivileged::runAsUser(uid_t uid, gid_t gid, const std::function<std::string()>& check,
                                    std::chrono::seconds timeLimit) {
    // Capturing by reference is fine, as runChild calls the function before this call returns.
    return runChild(check, timeLimit, [&] { return becomeUser(uid, gid); });
}

ChildResult Unprivileged::runAsRoot(const std::function<std::string()>& check, std::chrono::seconds timeLimit) {
    return runChild(check, timeLimit, becomeRoot);
}

// Mirrors the choice in dropPrivileges and has to change with it.
uid_t Unprivileged::checkUser() {
    return ::geteuid() == 0 ? userID : ::getuid();
}

// Adds to the rights already there, so 0700 becomes 0705. Errors are dropped; a check that cannot
// reach its files then shows it.
void Unprivileged::openToEveryone(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::permissions(folder, std::filesystem::perms::others_read | std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add, ec);
}

} // namespace morvanel::test
