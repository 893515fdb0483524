#include "Morvanel/Model/Library/StoreWriter.h"

#include <algorithm>
#include <exception>

namespace morvanel {

StoreWriter::StoreWriter(ProbeStore store, std::function<ProbeStore::Results()> snapshot,
                         std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent), store_(std::move(store)), snapshot_(std::move(snapshot)), interval_(interval) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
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
    if (timer_.isActive()) return;
    const Clock::time_point now = Clock::now();
    Clock::duration lastWrite;
    {
        std::lock_guard lock(mutex_);
        lastWrite = writeTime_;
    }
    // Handed over early enough for a write as long as the last one to end within the interval, but not sooner
    // than an interval after the last hand-over.
    Clock::time_point due = now + interval_ - std::min<Clock::duration>(lastWrite + snapshotTime_, interval_);
    if (handedOver_) due = std::max(due, *handedOver_ + interval_);
    timer_.start(
        static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(std::max(due - now, Clock::duration{})).count()));
}

void StoreWriter::saveSoon() {
    timer_.stop();
    handOver();
}

void StoreWriter::flush() {
    saveSoon();
    std::unique_lock lock(mutex_);
    if (!pending_ && !busy_) return;
    // The flush ends with the write of the latest map: the one under way, or else the next one, which a write that
    // failed before does not wait an interval for.
    uint64_t last = started_;
    if (pending_) {
        writeNow_ = true;
        ++last;
        wake_.notify_all();
    }
    wake_.wait(lock, [&] { return (!pending_ && !busy_) || finished_ >= last; });
}

bool StoreWriter::unwritten() const {
    std::lock_guard lock(mutex_);
    return dirty_ || pending_ || busy_;
}

std::optional<ProbeStore::Results> StoreWriter::load() {
    std::optional<StoreFile::Seen> seen;
    ProbeStore::Results results;
    try {
        results = store_.read(&seen);
    } catch (const std::exception&) {
        // Taken for empty, the file's results would count as removed by this copy, and its next write would drop
        // them. What the writer knew stays; only the file is read again by the next write.
        std::lock_guard lock(mutex_);
        seen_.reset();
        return std::nullopt;
    }
    auto loaded = std::make_shared<const ProbeStore::Results>(results);
    // Should the worker write in between, its file is not the one seen here, and the next save reads that file.
    std::lock_guard lock(mutex_);
    seen_ = seen;
    last_.swap(loaded); // the one before is freed outside the lock
    sharing_ = {};
    ++loads_;
    return results;
}

int StoreWriter::writes() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(finished_);
}

void StoreWriter::handOver() {
    if (!dirty_) return;
    dirty_ = false;
    const Clock::time_point start = Clock::now();
    ProbeStore::Results results = snapshot_();
    handedOver_ = Clock::now();
    snapshotTime_ = std::max(*handedOver_ - start, snapshotTime_ - snapshotTime_ / 4);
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
        std::shared_ptr<const ProbeStore::Results> last = last_;
        ProbeStore::Sharing sharing = std::move(sharing_);
        const uint64_t loads = loads_;
        lock.unlock();
        const Clock::time_point start = Clock::now();
        if (last) sharing.note(*last, results);
        const bool written = store_.save(results, sharing, nullptr, &seen);
        const Clock::duration took = Clock::now() - start;
        // The map written is the one the next write compares with; the one before it is freed outside the lock, as part
        // of the write.
        if (written) last = std::make_shared<const ProbeStore::Results>(std::move(results));
        lock.lock();
        if (loads == loads_) {
            seen_ = seen;
            sharing_ = std::move(sharing);
            if (written) last_.swap(last);
        }
        if (last) {
            lock.unlock();
            last.reset();
            lock.lock();
        }
        // Writes of one size vary with the machine's load: a long one is remembered for a few writes.
        writeTime_ = std::max(took, writeTime_ - writeTime_ / 4);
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
