#include "ReportChannel.h"

#include "MorvanelCore/Support/ProbeLines.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace morvanel::probebay {

int gReport = -1;
std::string gPluginName;

namespace {

// A line, line feed included, is never longer than what a pipe writes in one piece (PIPE_BUF), so lines of
// different threads never interleave.
constexpr std::size_t kMaxLineBytes = 4096;

// How long one line may wait for room in a full report pipe before it is given up as lost.
constexpr long kReportWaitMilliseconds = 1000;

long millisecondsSince(const timespec& start) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

} // namespace

std::string_view cutAtCharacter(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return text;
    }
    std::size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut; // the byte at the cut continues a character: the cut moves to that character's start
    }
    return text.substr(0, cut);
}

std::string reportLine(std::string_view text) {
    text = cutAtCharacter(text, kMaxLineBytes - 1);
    std::string line;
    line.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            line += ' ';
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // A C1 control character (U+0080 to U+009F) in UTF-8.
            line += ' ';
            ++i;
        } else {
            line += static_cast<char>(byte);
        }
    }
    line += '\n';
    return line;
}

int openReportChannel() {
    // A pipe gets an open file of the host's own, non-blocking, so that a reader that stops reading can't hold a
    // line (or the crash handler) forever; the flag stays private to that file, and standard error is untouched
    // even when it shares the pipe. Anything else (a file, a terminal, no pipe reader left) is duplicated as is.
    int channel = -1;
    struct stat info {};
    if (::fstat(STDOUT_FILENO, &info) == 0 && S_ISFIFO(info.st_mode)) {
        channel = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
    if (channel < 0) {
        return ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    }
    if (channel <= STDERR_FILENO) {
        // The lowest free number was one of the standard three (closed at start): move it out of their way.
        const int moved = ::fcntl(channel, F_DUPFD_CLOEXEC, 3);
        ::close(channel);
        channel = moved;
    }
    return channel;
}

void writeReport(const char* bytes, std::size_t size) {
    // Async-signal-safe: write, poll and clock_gettime only. A line of at most PIPE_BUF bytes goes into a pipe
    // whole or not at all.
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    while (true) {
        const ssize_t written = ::write(gReport, bytes, size);
        if (written >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            return;
        }
        const long left = kReportWaitMilliseconds - millisecondsSince(start);
        if (left <= 0) {
            return; // the reader has stopped: the line is lost
        }
        pollfd entry{gReport, POLLOUT, 0};
        ::poll(&entry, 1, static_cast<int>(left));
    }
}

void sendLine(std::string_view text) {
    // Any thread but the audio and MIDI threads. One write per line, so lines of several threads never mix.
    const std::string line = reportLine(text);
    writeReport(line.data(), line.size());
}

void reportLoaded(std::string_view name) {
    gPluginName = std::string(name);
    sendLine(ProbeLines::line(ProbeLines::kLoaded, gPluginName));
}

void fail(std::string_view text) {
    sendLine(ProbeLines::line(ProbeLines::kFail, text));
    endProcess(1);
}

void endProcess(int code) {
    ::_exit(code);
}

} // namespace morvanel::probebay
