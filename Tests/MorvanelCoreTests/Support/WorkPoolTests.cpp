#include "MorvanelCore/Support/WorkPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

using namespace morvanel;

TEST(WorkPool, QueuedJobsRunCostliestFirstAndEveryBatchWaitsForItsOwn) {
    WorkPool pool(1);
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::vector<int> order;
    auto record = [&](int value) {
        std::lock_guard lock(mutex);
        order.push_back(value);
    };

    WorkPool::Batch first(pool);
    first.add(0, [&started, released] {
        started.set_value();
        released.wait(); // holds the only worker while the rest is queued
    });
    started.get_future().wait();
    first.add(1, [&] { record(1); });
    first.add(30, [&] { record(30); });
    WorkPool::Batch second(pool);
    second.add(20, [&] { record(20); });
    second.add(30, [&] { record(31); }); // equal costs keep the order they came in
    first.add(5, [&] { record(5); });
    release.set_value();
    first.wait();
    second.wait();
    EXPECT_EQ(order, (std::vector<int>{30, 31, 20, 5, 1}));

    // Batches on several threads at once, each waiting only for its jobs, on a pool with fewer workers.
    WorkPool shared(2);
    std::atomic<int> done{0};
    std::vector<std::future<bool>> callers;
    for (int c = 0; c < 6; ++c)
        callers.push_back(std::async(std::launch::async, [&] {
            std::atomic<int> mine{0};
            WorkPool::Batch batch(shared);
            for (int j = 0; j < 50; ++j) batch.add(uint64_t(j), [&] { ++mine, ++done; });
            batch.wait();
            return mine == 50;
        }));
    for (auto& caller : callers) EXPECT_TRUE(caller.get());
    EXPECT_EQ(done, 300);
}
