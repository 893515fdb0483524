// One test of one plug-in file: the host as a child process, its report lines read into a transcript, the
// deadline, and the final result. One thread per test does all of the reading, the deadline and the finish, so
// lines are taken in the order they were written and the host is killed and reaped in one place; `resume` and
// `stop` from other threads only write the answer, move the deadline or send the kill, through the pidfd.

#include "MorvanelCore/Testing/PluginProbe.h"

#include "MorvanelCore/Platform/ChildProcess.h"
#include "MorvanelCore/Support/Localization.h"
#include "MorvanelCore/Support/ProbeLines.h"
#include "MorvanelCore/Testing/ProbeLineBuffer.h"
#include "MorvanelCore/Testing/ProbeTranscript.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

namespace morvanel {
namespace {

using Clock = std::chrono::steady_clock;

/// What one read takes from the pipe.
constexpr size_t kReadBytes = 64 * 1024;
/// What the drain after the host's end reads at most: anything that inherited the pipe and keeps writing to it
/// cannot hold the finish back.
constexpr size_t kMaxDrainBytes = 16 * 1024 * 1024;
/// How often the reader looks at the deadline when it has no wake-up descriptor.
constexpr int kFallbackPollMs = 100;

Clock::duration deadlineLength(double seconds) {
    // At most about 30 years: far beyond any run, and far inside the clock's range.
    const double bounded = std::clamp(seconds, 0.0, 1e9);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bounded));
}

} // namespace

class ProbeProcess final : public ProbeHandle::Control, public std::enable_shared_from_this<ProbeProcess> {
public:
    ProbeProcess(const ProbeLaunch& launch, std::optional<Date> fileDate, double timeout,
                 std::shared_ptr<ProbeEventStream> events)
        : launch_(launch), fileDate_(fileDate), timeout_(timeout), events_(std::move(events)) {}

    ~ProbeProcess() override {
        if (wake_ >= 0) ::close(wake_);
    }

    /// Starts the host and the reader thread, or yields the launch failure. Caller's thread, once.
    void start();
    void resume() override;
    void stop() override;

private:
    /// The reader thread: reads until the host has ended, keeps the deadline, then drains and finishes.
    void serve();
    void consume(const char* bytes, size_t size);
    /// Takes one complete line; lock held.
    void takeLine(std::string_view line, std::vector<ProbeEvent>& queued);
    void checkDeadline();
    void drain();
    void finish();
    /// Milliseconds until the deadline, -1 without one.
    int untilDeadline();
    ProbeResult resultNow(ProbeResult::Outcome outcome, std::optional<std::string> detail) const;

    const ProbeLaunch launch_;
    const std::optional<Date> fileDate_;
    const double timeout_;
    const std::shared_ptr<ProbeEventStream> events_;
    std::optional<ChildProcess> child_; // set by start() before the reader thread exists, then only read
    int wake_ = -1;                     // eventfd: written by resume(), read by the reader thread
    std::mutex inputLock_;              // one answer at a time on the host's input

    std::mutex lock_;
    // Guarded by lock_. The reader thread writes the transcript, the buffer and the flags it sets; resume() and
    // needsAudioSetup move the deadline; stop() sets `stopped_`.
    ProbeTranscript transcript_;
    ProbeLineBuffer lines_;
    bool hasSettled_ = false;
    bool timedOut_ = false;
    bool stopped_ = false;
    bool flooded_ = false; // the host sent more events than the stream takes: it is killed, its lines ignored
    std::optional<Clock::time_point> deadline_;
};

void ProbeProcess::start() {
    ChildProcess::Options options;
    options.executable = launch_.executable;
    options.arguments = launch_.arguments;
    // The host looks its texts up in the application's language; without one it keeps to its own choice.
    const std::string language = Localization::language();
    options.environment["MVNL_LANGUAGE"] = language.empty() ? std::nullopt : std::optional(language);
    options.input = ChildProcess::Stream::pipe();
    options.output = ChildProcess::Stream::pipe();
    options.errors = ChildProcess::Stream::null(); // all that a plug-in prints
    std::string error;
    child_ = ChildProcess::start(options, &error);
    if (child_) {
        const int out = child_->output();
        ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) | O_NONBLOCK);
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        {
            std::lock_guard lock(lock_);
            deadline_ = Clock::now() + deadlineLength(timeout_);
        }
        try {
            std::thread([self = shared_from_this()] { self->serve(); }).detach();
            return;
        } catch (const std::system_error& e) {
            error = e.what();
            child_.reset(); // killed and reaped
        }
    }
    events_->yield(
        ProbeEvent::finished(resultNow(ProbeResult::Outcome::failed, tr("The test program won't start: %@", error))));
    events_->end();
}

void ProbeProcess::resume() {
    if (!child_) return;
    {
        std::lock_guard input(inputLock_);
        child_->writeInput(std::string(ProbeLines::kGo) + "\n"); // a host that has ended: ignored
    }
    {
        std::lock_guard lock(lock_);
        deadline_ = Clock::now() + deadlineLength(timeout_);
    }
    if (wake_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    }
}

void ProbeProcess::stop() {
    if (!child_) return;
    {
        std::lock_guard lock(lock_);
        if (stopped_) return;
        stopped_ = true;
    }
    child_->kill(SIGKILL); // through the pidfd: nothing when the host has already ended
}

int ProbeProcess::untilDeadline() {
    std::lock_guard lock(lock_);
    if (!deadline_) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

void ProbeProcess::serve() {
    const int out = child_->output();
    bool outputOpen = true;
    std::vector<char> buffer(kReadBytes);
    for (;;) {
        int waitMs = untilDeadline();
        if (wake_ < 0 && (waitMs < 0 || waitMs > kFallbackPollMs)) waitMs = kFallbackPollMs;
        pollfd entries[3] = {{outputOpen ? out : -1, POLLIN, 0}, {child_->pidfd(), POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(entries, 3, waitMs) < 0 && errno != EINTR) {
            ::poll(nullptr, 0, kFallbackPollMs); // nothing sensible to do but not spin
        }
        if (entries[2].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] const ssize_t got = ::read(wake_, &count, sizeof count);
        }
        if (outputOpen && entries[0].revents) {
            const ssize_t got = ::read(out, buffer.data(), buffer.size());
            if (got > 0) {
                consume(buffer.data(), static_cast<size_t>(got));
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                outputOpen = false; // the host closed its output; its end comes through the pidfd
            }
        }
        checkDeadline();
        if (entries[1].revents) break; // the host has ended
    }
    drain();
    finish();
}

void ProbeProcess::consume(const char* bytes, size_t size) {
    std::vector<ProbeEvent> queued;
    {
        std::lock_guard lock(lock_);
        if (flooded_) return;
        lines_.append(std::string_view(bytes, size), [&](std::string_view line) { takeLine(line, queued); });
    }
    // Events leave only after the lock is released, in the order of their lines. A host that sends more than the
    // stream takes, all at once or by keeping it at its bound however often the caller takes what waits, ends
    // there: its test fails.
    for (auto& event : queued) {
        if (events_->yield(std::move(event))) continue;
        {
            std::lock_guard lock(lock_);
            flooded_ = true;
        }
        child_->kill(SIGKILL);
        return;
    }
}

void ProbeProcess::takeLine(std::string_view line, std::vector<ProbeEvent>& queued) {
    switch (transcript_.read(line)) {
    case ProbeTranscript::Change::none: break;
    case ProbeTranscript::Change::settled:
    case ProbeTranscript::Change::updated:
        hasSettled_ = true;
        if (transcript_.opened) queued.push_back(ProbeEvent::settled(resultNow(*transcript_.opened, std::nullopt)));
        break;
    case ProbeTranscript::Change::needsAudioSetup:
        deadline_.reset(); // no limit while the host waits for the answer
        queued.push_back(ProbeEvent::needsAudioSetup());
        break;
    }
}

void ProbeProcess::checkDeadline() {
    bool kill = false;
    {
        std::lock_guard lock(lock_);
        if (!deadline_ || Clock::now() < *deadline_) return;
        deadline_.reset();
        if ((!hasSettled_ || launch_.checkOnly) && !child_->hasEnded()) {
            timedOut_ = true;
            kill = true;
        }
    }
    if (kill) child_->kill(SIGKILL);
}

void ProbeProcess::drain() {
    const int out = child_->output();
    std::vector<char> buffer(kReadBytes);
    for (size_t total = 0; total < kMaxDrainBytes;) {
        const ssize_t got = ::read(out, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break; // the end, or nothing more for now
        consume(buffer.data(), static_cast<size_t>(got));
        total += static_cast<size_t>(got);
    }
}

void ProbeProcess::finish() {
    const ChildProcess::Exit exit = child_->wait();
    std::optional<ProbeResult> result;
    {
        std::lock_guard lock(lock_);
        const ProbeExit how = timedOut_        ? ProbeExit::timedOut()
                              : exit.signalled ? ProbeExit::signal(exit.signal)
                                               : ProbeExit::code(exit.code);
        auto [outcome, detail] = transcript_.verdict(how, timeout_);
        if (flooded_) {
            outcome = ProbeResult::Outcome::failed;
            detail = tr("The test sent too many reports and was stopped");
        }
        if (!stopped_) {
            result = resultNow(outcome, std::move(detail));
            if (!transcript_.kinds.empty()) result->kinds = transcript_.kinds;
        }
        deadline_.reset();
    }
    if (result) events_->yield(ProbeEvent::finished(std::move(*result)));
    events_->end();
}

ProbeResult ProbeProcess::resultNow(ProbeResult::Outcome outcome, std::optional<std::string> detail) const {
    ProbeResult result;
    result.outcome = outcome;
    result.detail = std::move(detail);
    result.date = std::chrono::system_clock::now();
    result.usedRosetta = launch_.usesRosetta;
    result.fileDate = fileDate_;
    result.sound = transcript_.sound();
    return result;
}

void ProbeHandle::resume() const {
    if (control_) control_->resume();
}

void ProbeHandle::stop() const {
    if (control_) control_->stop();
}

ProbeHandle PluginProbe::run(const ProbeLaunch& launch, std::optional<Date> fileDate, double timeout) {
    auto events = std::make_shared<ProbeEventStream>();
    auto process = std::make_shared<ProbeProcess>(launch, fileDate, timeout, events);
    process->start();
    return ProbeHandle(std::move(events), std::move(process));
}

} // namespace morvanel
