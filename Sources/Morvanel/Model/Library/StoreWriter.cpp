#include "Morvanel/Model/Library/StoreWriter.h"

namespace morvanel {

StoreWriter::StoreWriter(ProbeStore store, std::function<ProbeStore::Results()> snapshot,
                         std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent), store_(std::move(store)), snapshot_(std::move(snapshot)), interval_(interval) {
    timer_.setSingleShot(true);
    timer_.setInterval(interval);
    connect(&timer_, &QTimer::timeout, this, &StoreWriter::handOver);
    worker_ = std::thread([this] { work(); });
}

StoreWriter::~StoreWriter() {
    flush();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void StoreWriter::changed() {
    dirty_ = true;
    // The first unwritten change starts the wait; later ones ride along with it.
    if (!timer_.isActive()) timer_.start();
}

void StoreWriter::saveSoon() {
    timer_.stop();
    handOver();
}

void StoreWriter::flush() {
    saveSoon();
    std::unique_lock lock(mutex_);
    if (!pending_ && !busy_) return;
    // A write that failed is tried again now, not an interval later. The flush ends with the first write that begins
    // from here on, or when nothing is left to write.
    writeNow_ = true;
    const uint64_t begun = started_;
    wake_.notify_all();
    wake_.wait(lock, [&] { return (!pending_ && !busy_) || finished_ > begun; });
}

bool StoreWriter::unwritten() const {
    std::lock_guard lock(mutex_);
    return dirty_ || pending_ || busy_;
}

ProbeStore::Results StoreWriter::load() {
    std::optional<StoreFile::Seen> seen;
    ProbeStore::Results results = store_.load(&seen);
    // Should the worker write in between, its file is not the one seen here, and the next save reads that file.
    std::lock_guard lock(mutex_);
    seen_ = seen;
    return results;
}

int StoreWriter::writes() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(finished_);
}

void StoreWriter::handOver() {
    if (!dirty_) return;
    dirty_ = false;
    ProbeStore::Results results = snapshot_();
    {
        std::lock_guard lock(mutex_);
        // A map the worker has not taken yet, or one whose write failed, is replaced: only the latest one matters.
        pending_ = std::move(results);
        writeNow_ = true;
    }
    wake_.notify_all();
}

void StoreWriter::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_) return; // after the last flush: a map left here failed again
        if (!pending_) {
            wake_.wait(lock);
            continue;
        }
        if (!writeNow_ && Clock::now() < retryAt_) {
            wake_.wait_until(lock, retryAt_);
            continue;
        }
        ProbeStore::Results results = std::move(*pending_);
        pending_.reset();
        writeNow_ = false;
        busy_ = true;
        ++started_;
        std::optional<StoreFile::Seen> seen = seen_;
        lock.unlock();
        const bool written = store_.save(results, nullptr, &seen);
        if (written) results.clear(); // freed outside the lock
        lock.lock();
        seen_ = seen;
        busy_ = false;
        ++finished_;
        // A file that cannot be written leaves the map due, unless a newer one came meanwhile.
        if (!written && !pending_) {
            pending_ = std::move(results);
            retryAt_ = Clock::now() + interval_;
        }
        wake_.notify_all();
    }
}

} // namespace morvanel
