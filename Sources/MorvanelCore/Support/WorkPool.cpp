#include "MorvanelCore/Support/WorkPool.h"

#include <algorithm>

namespace morvanel {

WorkPool::WorkPool(size_t threads) {
    threads = std::max<size_t>(1, threads);
    threads_.reserve(threads);
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkPool::~WorkPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void WorkPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return; // stopping, and nothing left to run
        auto node = queue_.extract(queue_.begin());
        lock.unlock();
        node.value().run();
        lock.lock();
        if (--node.value().batch->unfinished_ == 0) finished_.notify_all();
    }
}

void WorkPool::Batch::add(uint64_t cost, std::function<void()> job) {
    {
        std::lock_guard lock(pool_.mutex_);
        pool_.queue_.insert(Job{cost, pool_.nextOrder_++, this, std::move(job)});
        ++unfinished_;
    }
    pool_.queued_.notify_one();
}

void WorkPool::Batch::wait() {
    std::unique_lock lock(pool_.mutex_);
    pool_.finished_.wait(lock, [&] { return unfinished_ == 0; });
}

} // namespace morvanel
