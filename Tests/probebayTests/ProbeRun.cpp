#include "ProbeRun.h"
#include "ProbeSpawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace morvanel::probebay::test {

std::vector<std::string> ProbeResult::lines() const {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < report.size()) {
        const auto end = report.find('\n', at);
        if (end == std::string::npos) {
            out.push_back(report.substr(at));
            break;
        }
        out.push_back(report.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::string testPlugin(const std::string& name) {
    return std::string(PROBE_PLUGIN_DIR) + "/" + name + ".so";
}

ProbeResult runProbe(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                     int timeoutSeconds) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    const pid_t child = spawnProbe(arguments, environment, actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (child < 0) {
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error("spawn");
    }

    ProbeResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    pollfd entries[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.report, &result.errors};
    int open = 2;
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(child, SIGKILL);
            break;
        }
        if (::poll(entries, 2, static_cast<int>(left.count())) < 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (entries[i].fd >= 0 && (entries[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[4096];
                const ssize_t got = ::read(entries[i].fd, buffer, sizeof buffer);
                if (got > 0) {
                    sinks[i]->append(buffer, static_cast<std::size_t>(got));
                } else {
                    ::close(entries[i].fd);
                    entries[i].fd = -1;
                    --open;
                }
            }
        }
    }
    for (auto& entry : entries) {
        if (entry.fd >= 0) {
            ::close(entry.fd);
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

} // namespace morvanel::probebay::test
