#include "ProbeRun.h"
#include "ProbeSpawn.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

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
    ChildProcess child = spawnProbe(arguments, environment, ChildProcess::Stream::null(), ChildProcess::Stream::pipe(),
                                    ChildProcess::Stream::pipe());
    ProbeResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    std::string* sinks[2] = {&result.report, &result.errors};
    bool open[2] = {true, true};
    while (open[0] || open[1]) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            child.kill(SIGKILL);
            break;
        }
        pollfd entries[2] = {{open[0] ? child.output() : -1, POLLIN, 0}, {open[1] ? child.errors() : -1, POLLIN, 0}};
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
                    open[i] = false;
                }
            }
        }
    }
    const ChildProcess::Exit exit = child.wait();
    if (exit.signalled) {
        result.signal = exit.signal;
    } else {
        result.exitCode = exit.code;
    }
    return result;
}

} // namespace morvanel::probebay::test
