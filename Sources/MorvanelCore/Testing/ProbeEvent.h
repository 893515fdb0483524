#pragma once

#include "MorvanelCore/Testing/ProbeResult.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace morvanel {

/// What a running test tells its caller.
struct ProbeEvent {
    enum class Kind {
        settled,         ///< the editor opened or the plug-in has none; again for each later sound line
        finished,        ///< the host has ended: the final result; the last event unless the test was stopped
        needsAudioSetup, ///< the host waits until the audio setup is saved or dismissed: answer with `resume()`
    };
    Kind kind = Kind::finished;
    std::optional<ProbeResult> result; ///< for `settled` and `finished`

    static ProbeEvent settled(ProbeResult r) { return {Kind::settled, std::move(r)}; }
    static ProbeEvent finished(ProbeResult r) { return {Kind::finished, std::move(r)}; }
    static ProbeEvent needsAudioSetup() { return {Kind::needsAudioSetup, std::nullopt}; }
    bool operator==(const ProbeEvent&) const = default;
};

/// The events of one test in the order they happened, and then its end. One thread produces; any thread may
/// consume. The buffer is bounded: while few events wait, every one is kept; from `kCoalesceFrom` waiting events
/// on, a `settled` event replaces a `settled` event that waits last (each carries the whole state, so only
/// states nobody has seen yet are skipped); past `kMaxWaiting` waiting events the stream takes no more but the
/// final one, and the producer ends the test. A producer that keeps the stream at its bound while the caller takes
/// from it, so that the caller finds `kCoalesceFrom` events or more waiting whenever it comes, with no pause of
/// `kFullPause`, for `kFullFor`, floods as surely as one that fills an idle stream: the stream then takes no
/// more but the final one either.
class ProbeEventStream {
public:
    static constexpr size_t kCoalesceFrom = 64;
    static constexpr size_t kMaxWaiting = 1024;
    static constexpr std::chrono::seconds kFullFor{5};
    static constexpr std::chrono::seconds kFullPause{1};

    /// The next event, waiting for it; none once the stream has ended and every event was taken.
    std::optional<ProbeEvent> next();
    /// The same, waiting at most `timeout`; none also when nothing came in time (`ended()` tells the two apart).
    std::optional<ProbeEvent> next(std::chrono::milliseconds timeout);
    /// Whether the stream has ended (events may still wait to be taken).
    bool ended() const;
    /// How many events wait to be taken now.
    size_t waiting() const;

    /// Calls `ready` on the producing thread when an event comes while none waits and when the stream ends, and
    /// at once when something is already waiting; for callers that hand the events to a thread of their own and
    /// take every waiting event each time. Replaces an earlier listener. A listener that holds the test's handle
    /// keeps the test's state alive with it: set an empty one once the stream has ended.
    void onReady(std::function<void()> ready);

    /// Producer end: adds an event (nothing after the end). False when the stream is full, or was kept at its
    /// bound for `kFullFor`, and did not take it (a `finished` event is always taken).
    bool yield(ProbeEvent event);
    /// Producer end: ends the stream.
    void end();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<ProbeEvent> events_; // guarded by mutex_: producer appends (or replaces the last), consumers take
    bool ended_ = false;            // guarded by mutex_
    // Guarded by mutex_: since when, and until when last, the caller found the stream at its bound; whether it
    // has been kept there too long.
    std::optional<std::chrono::steady_clock::time_point> fullSince_, fullLast_;
    bool flooded_ = false;

    /// Takes the first waiting event; lock held, something waiting.
    ProbeEvent takeFirst();
    std::function<void()> ready_; // guarded by mutex_; called outside it
};

} // namespace morvanel
