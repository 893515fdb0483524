#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace morvanel {

/// A fixed set of worker threads for one piece of work made of many small jobs (hashing the pages and sealed files
/// of a bundle), so nested work never starts more threads than the pool has. Queued jobs run costliest first: a
/// long job (one large file) starts before the short ones, which fill the other threads around it. Jobs must not
/// throw and must not wait for other jobs; they run only on the pool's threads.
class WorkPool {
public:
    /// A pool of `threads` workers (at least one).
    explicit WorkPool(size_t threads);
    /// Runs what is still queued, then stops the workers.
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    /// Jobs that one caller waits for together. Waits for them when destroyed.
    class Batch {
    public:
        explicit Batch(WorkPool& pool) : pool_(pool) {}
        ~Batch() { wait(); }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

        /// Queues `job`; `cost` orders it among the queued jobs (bytes it reads, say).
        void add(uint64_t cost, std::function<void()> job);
        /// Returns once every job added so far has run.
        void wait();

    private:
        friend class WorkPool;
        WorkPool& pool_;
        size_t unfinished_ = 0; // guarded by the pool's mutex
    };

private:
    struct Job {
        uint64_t cost;
        uint64_t order;
        Batch* batch;
        std::function<void()> run;
        bool operator<(const Job& other) const { return cost != other.cost ? cost > other.cost : order < other.order; }
    };
    void work();

    std::mutex mutex_;
    std::condition_variable queued_;   // workers wait here for jobs
    std::condition_variable finished_; // batches wait here for their last job
    std::multiset<Job> queue_;         // guarded by mutex_
    uint64_t nextOrder_ = 0;           // guarded by mutex_
    bool stopping_ = false;            // guarded by mutex_
    std::vector<std::thread> threads_;
};

} // namespace morvanel
