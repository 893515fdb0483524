#include "Morvanel/Model/Library/StoreWriter.h"

namespace morvanel {

StoreWriter::StoreWriter(ProbeStore store, std::function<ProbeStore::Results()> snapshot,
                         std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent), store_(std::move(store)), snapshot_(std::move(snapshot)) {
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
    wake_.wait(lock, [this] { return written_ == handed_; });
}

int StoreWriter::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

void StoreWriter::handOver() {
    if (!dirty_) return;
    dirty_ = false;
    ProbeStore::Results results = snapshot_();
    {
        std::lock_guard lock(mutex_);
        // A map the worker has not taken yet is replaced: only the latest one matters.
        pending_ = std::move(results);
        ++handed_;
    }
    wake_.notify_all();
}

void StoreWriter::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return pending_ || stopping_; });
        if (!pending_) return;
        ProbeStore::Results results = std::move(*pending_);
        pending_.reset();
        const uint64_t number = handed_;
        lock.unlock();
        // A file that cannot be written leaves the map in memory; the next write carries it.
        store_.save(results);
        results.clear();
        lock.lock();
        written_ = number;
        ++writes_;
        wake_.notify_all();
    }
}

} // namespace morvanel
