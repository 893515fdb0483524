/*
 * Hands events from the producing thread to its consumers through a deque, with one mutex guarding
 * all state. `yield` appends an event or merges it into the last, the two `next` take from the
 * front, and `end` releases whoever still waits. Blocked consumers wake through the condition
 * variable, others through the listener. What `takeFirst` learns about the caller's pace decides
 * what `yield` still accepts.
 */
#include "MorvanelCore/Testing/ProbeEvent.h"

namespace morvanel {

std::optional<ProbeEvent> ProbeEventStream::next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !events_.empty() || ended_; });
    if (events_.empty()) return std::nullopt;
    return takeFirst();
}

std::optional<ProbeEvent> ProbeEventStream::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return !events_.empty() || ended_; });
    if (events_.empty()) return std::nullopt;
    return takeFirst();
}

ProbeEvent ProbeEventStream::takeFirst() {
    if (events_.size() >= kCoalesceFrom) {
        // The caller takes what waits, but the producer keeps refilling the stream to its bound.
        const auto now = std::chrono::steady_clock::now();
        // Finds at 0, 0.8 and 1.6 s keep the start at 0; one at 3 s comes after a longer pause and
        // moves it to 3. Nothing clears `flooded_` once it is set.
        if (!fullLast_ || now - *fullLast_ > kFullPause) fullSince_ = now;
        fullLast_ = now;
        if (now - *fullSince_ >= kFullFor) flooded_ = true;
    }
    ProbeEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

bool ProbeEventStream::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

size_t ProbeEventStream::waiting() const {
    std::lock_guard lock(mutex_);
    return events_.size();
}

void ProbeEventStream::onReady(std::function<void()> ready) {
    std::function<void()> now;
    {
        std::lock_guard lock(mutex_);
        ready_ = std::move(ready);
        if (ready_ && (!events_.empty() || ended_)) now = ready_;
    }
    // Called after the lock is released: a listener that calls `next()` would otherwise lock the
    // same mutex twice.
    if (now) now();
}

bool ProbeEventStream::yield(ProbeEvent event) {
    std::function<void()> ready;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return true;
        if (flooded_ && event.kind != ProbeEvent::Kind::finished) return false;
        const bool wasEmpty = events_.empty();
        // Tested before the bound, so even with 1024 events waiting a repeated `settled` is taken
        // without growth.
        if (events_.size() >= kCoalesceFrom && event.kind == ProbeEvent::Kind::settled &&
            events_.back().kind == ProbeEvent::Kind::settled) {
            events_.back() = std::move(event);
            return true;
        }
        if (events_.size() >= kMaxWaiting && event.kind != ProbeEvent::Kind::finished) return false;
        events_.push_back(std::move(event));
        if (wasEmpty) ready = ready_;
    }
    changed_.notify_all();
    if (ready) ready();
    return true;
}

void ProbeEventStream::end() {
    std::function<void()> ready;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return;
        ended_ = true;
        ready = ready_;
    }
    changed_.notify_all();
    if (ready) ready();
}

} // namespace morvanel
