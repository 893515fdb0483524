/*
 * Starts a child process with piped input and output and turns its output into lines for a test to
 * read. Bytes from the pipe collect in pending_, and nextLine cuts them at line feeds, so a line
 * that comes in pieces and several lines that come at once both work. The other methods pass
 * straight to the child, which this object owns.
 */
#include "LiveProbe.h"
#include "ProbeSpawn.h"

#include <poll.h>
#include <unistd.h>

namespace morvanel::probebay::test {

LiveProbe::LiveProbe(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                     const std::string& errorFile)
    : child_(spawnProbe(arguments, environment, ChildProcess::Stream::pipe(), ChildProcess::Stream::pipe(),
                        ChildProcess::Stream::file(errorFile))) {}

// The child is killed and waited for by its own destructor.
LiveProbe::~LiveProbe() = default;

std::optional<std::string> LiveProbe::nextLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Buffered lines come first, before the deadline is looked at: after one read of "A\nB\n",
        // the second call returns "B" without touching the pipe, even with a zero timeout.
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        // Text left after the last line feed when the output ends stays in pending_ and is not
        // returned.
        if (!reportOpen_) {
            return std::nullopt;
        }
        // Recomputed on each pass, so partial lines do not extend the total wait; less than 1 ms
        // left rounds down to 0 and ends it.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd entry{child_.output(), POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[1024];
        const ssize_t got = ::read(child_.output(), buffer, sizeof buffer);
        if (got > 0) {
            pending_.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            child_.closeOutput();
            reportOpen_ = false;
        }
    }
}

void LiveProbe::answer(const std::string& text) {
    child_.writeInput(text); // a host that has ended gets nothing, and this process no SIGPIPE
}

void LiveProbe::closeInput() {
    child_.closeInput();
}

bool LiveProbe::running() {
    return !child_.wait(std::chrono::milliseconds(0));
}

std::optional<ChildProcess::Exit> LiveProbe::end(std::chrono::milliseconds timeout) {
    return child_.wait(timeout);
}

} // namespace morvanel::probebay::test
