#pragma once

#include "MorvanelCore/Testing/ProbeStore.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace morvanel {

/// Keeps one results file (probes.json or kinds.json) in step with a map that the main thread changes, without
/// writing it on the main thread and without writing it for every change: a change is in the file within
/// `interval`, the write's own time included (the map is handed over that much earlier), together with every change
/// after it, by one worker thread that always writes the latest map; writes begin at most once an interval, so in a
/// stream of changes one may wait up to an interval and a write. A write that fails
/// stays due: it is tried again an interval later, at every `flush` and at the end, until it succeeds or a newer
/// map replaces it. A crash loses at most the changes of that last interval. Other copies of the application may write
/// the same file: each write keeps what they wrote since (`ProbeStore::Sharing`), so the file holds the results of
/// every copy, the later result of a path winning. All members but the destructor's wait are for the main thread.
class StoreWriter : public QObject {
    Q_OBJECT
public:
    /// How long a change may wait for the next write: a few writes a second at most.
    static constexpr std::chrono::milliseconds kInterval{250};

    /// `snapshot` gives, on the main thread, the map as it should be on disk now.
    StoreWriter(ProbeStore store, std::function<ProbeStore::Results()> snapshot,
                std::chrono::milliseconds interval = kInterval, QObject* parent = nullptr);
    /// Writes what is still unwritten (trying a failed write once more) and waits for it.
    ~StoreWriter() override;

    /// The map changed: it is written once the interval since this first unwritten change is over.
    void changed();
    /// A piece of work ended: what is unwritten goes to the worker now, without waiting for it.
    void saveSoon();
    /// What is unwritten goes to the worker now, and this returns once the file holds it or the write failed.
    void flush();
    /// Whether a change is not in the file yet: not handed over, waiting for the worker, or failed.
    bool unwritten() const;

    /// The store's results as its file holds them now. What the file was found to be is kept, so that the saves
    /// after it need not read the file back to know whether it may be replaced, and so are the results, for the
    /// writes to tell the map's own changes since from those of other copies. None when the file is there but
    /// cannot be read now: the caller keeps its map, the writer what it knew, and the next write reads the file.
    std::optional<ProbeStore::Results> load();

    /// Files written so far (failed writes included).
    int writes() const;

private:
    using Clock = std::chrono::steady_clock;

    /// Takes the snapshot and hands it to the worker, when there is a change to write.
    void handOver();
    void work();

    ProbeStore store_;
    std::function<ProbeStore::Results()> snapshot_;
    const Clock::duration interval_;
    QTimer timer_;
    bool dirty_ = false;                          ///< main thread only: a change not yet handed to the worker
    std::optional<Clock::time_point> handedOver_; ///< main thread only: when a map was last handed over
    Clock::duration snapshotTime_{};              ///< main thread only: what a snapshot takes, the longest of late

    // Shared with the worker, under `mutex_`.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<ProbeStore::Results> pending_; ///< the latest map not in the file: new, or its write failed
    bool writeNow_ = false;                      ///< write `pending_` without waiting for `retryAt_`
    Clock::time_point retryAt_{};                ///< when a failed `pending_` is tried again
    bool busy_ = false;                          ///< the worker is writing a map
    uint64_t started_ = 0;                       ///< writes begun so far
    uint64_t finished_ = 0;                      ///< writes ended so far, failed or not
    Clock::duration writeTime_{};                ///< what a write takes, the longest of late
    std::optional<StoreFile::Seen> seen_;        ///< what the last load or write found the file to be
    /// The map as last loaded or written, to which the next write compares its map; none before the first.
    std::shared_ptr<const ProbeStore::Results> last_;
    ProbeStore::Sharing sharing_; ///< this map's own changes since the load, and what its writes took from others
    uint64_t loads_ = 0;          ///< loads so far: a write begun before a load does not outdate what it found
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace morvanel
