#include "LiveProbe.h"
#include "ProbeSpawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace morvanel::probebay::test {

LiveProbe::LiveProbe(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                     const std::string& errorFile) {
    ::signal(SIGPIPE, SIG_IGN); // an answer to a host that has ended must not end the test
    int out[2];
    int in[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    if (::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    pid_ = spawnProbe(arguments, environment, actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    report_ = out[0];
    input_ = in[1];
    if (pid_ < 0) {
        throw std::runtime_error("spawn");
    }
}

LiveProbe::~LiveProbe() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (report_ >= 0) {
        ::close(report_);
    }
    if (input_ >= 0) {
        ::close(input_);
    }
}

std::optional<std::string> LiveProbe::nextLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        if (report_ < 0) {
            return std::nullopt;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd entry{report_, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[1024];
        const ssize_t got = ::read(report_, buffer, sizeof buffer);
        if (got > 0) {
            pending_.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            ::close(report_);
            report_ = -1;
        }
    }
}

void LiveProbe::answer(const std::string& text) {
    if (input_ >= 0) {
        const ssize_t written = ::write(input_, text.data(), text.size());
        (void)written;
    }
}

void LiveProbe::closeInput() {
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
}

bool LiveProbe::running() {
    if (pid_ <= 0) {
        return false;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

} // namespace morvanel::probebay::test
