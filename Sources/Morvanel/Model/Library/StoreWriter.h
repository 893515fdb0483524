#pragma once

#include "MorvanelCore/Testing/ProbeStore.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace morvanel {

/// Keeps one results file (probes.json or kinds.json) in step with a map that the main thread changes, without
/// writing it on the main thread and without writing it for every change: a change is written within `interval`,
/// together with every change after it, by one worker thread that always writes the latest map. A crash loses at
/// most the changes of that last interval. All members but the destructor's wait are for the main thread.
class StoreWriter : public QObject {
    Q_OBJECT
public:
    /// How long a change may wait for the next write: a few writes a second at most.
    static constexpr std::chrono::milliseconds kInterval{250};

    /// `snapshot` gives, on the main thread, the map as it should be on disk now.
    StoreWriter(ProbeStore store, std::function<ProbeStore::Results()> snapshot,
                std::chrono::milliseconds interval = kInterval, QObject* parent = nullptr);
    /// Writes what is still unwritten and waits for it.
    ~StoreWriter() override;

    /// The map changed: it is written once the interval since this first unwritten change is over.
    void changed();
    /// A piece of work ended: what is unwritten goes to the worker now, without waiting for it.
    void saveSoon();
    /// What is unwritten goes to the worker now, and this returns once the file holds it.
    void flush();

    /// Files written so far (failed writes included).
    int writes() const;

private:
    /// Takes the snapshot and hands it to the worker, when there is a change to write.
    void handOver();
    void work();

    ProbeStore store_;
    std::function<ProbeStore::Results()> snapshot_;
    QTimer timer_;
    bool dirty_ = false; ///< main thread only: a change not yet handed to the worker

    // Shared with the worker; the main thread writes `pending_`, `handed_` and `stopping_`, the worker writes
    // `written_` and `writes_`, all under `mutex_`.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<ProbeStore::Results> pending_; ///< the latest map not yet taken by the worker
    uint64_t handed_ = 0;                        ///< maps handed over so far
    uint64_t written_ = 0;                       ///< the number of the last map the worker wrote
    int writes_ = 0;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace morvanel
