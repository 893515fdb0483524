#include "MorvanelCore/Support/ConcurrentMap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>

namespace morvanel {
namespace {

using namespace std::chrono_literals;

/// A scripted run: every transform blocks until the test releases its element, so the test decides the order in
/// which they finish. Records what was started, how many ran at once, and every progress call.
class Scripted {
public:
    explicit Scripted(size_t count) {
        for (size_t i = 0; i < count; ++i) gates_.push_back(std::make_unique<std::binary_semaphore>(0));
    }

    std::string transform(int element) {
        const size_t i = size_t(element);
        {
            std::lock_guard lock(mutex_);
            started_.push_back(element);
            ++inFlight_;
            maxInFlight_ = std::max(maxInFlight_, inFlight_);
        }
        changed_.notify_all();
        gates_[i]->acquire();
        {
            std::lock_guard lock(mutex_);
            --inFlight_;
        }
        return "r" + std::to_string(element);
    }

    void progress(size_t completed) {
        {
            std::lock_guard lock(mutex_);
            progress_.push_back(completed);
            progressThreads_.push_back(std::this_thread::get_id());
        }
        changed_.notify_all();
    }

    void release(size_t element) { gates_[element]->release(); }

    /// Waits (bounded) until `condition` holds under the lock.
    template <typename Condition>
    bool waitFor(Condition condition) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return condition(); });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<std::binary_semaphore>> gates_;
    std::vector<int> started_;
    std::vector<size_t> progress_;
    std::vector<std::thread::id> progressThreads_;
    int inFlight_ = 0;
    int maxInFlight_ = 0;
};

TEST(ConcurrentMap, OutOfOrderCompletionKeepsInputOrderAndWindow) {
    // One reported processor still gives a window of two.
    Scripted script(5);
    const std::vector<int> input{0, 1, 2, 3, 4};
    std::vector<std::string> result;
    std::thread::id caller;
    std::thread runner([&] {
        caller = std::this_thread::get_id();
        result = ConcurrentMap::run(
            input, [&](size_t n) { script.progress(n); }, [&](int e) { return script.transform(e); }, 1);
    });

    // Two run at once before anything finishes.
    ASSERT_TRUE(script.waitFor([&] { return script.started_.size() == 2; }));
    // Finish in the order 2, 1, 4, 3, 5 (by position from 1): each release waits for its completion to be reported.
    const size_t order[] = {1, 0, 3, 2, 4};
    for (size_t step = 0; step < 5; ++step) {
        // The element about to be released must have started.
        ASSERT_TRUE(script.waitFor([&] {
            return std::find(script.started_.begin(), script.started_.end(), int(order[step])) != script.started_.end();
        })) << "element "
            << order[step] << " never started";
        script.release(order[step]);
        ASSERT_TRUE(script.waitFor([&] { return script.progress_.size() == step + 1; }));
    }
    runner.join();

    EXPECT_EQ(result, (std::vector<std::string>{"r0", "r1", "r2", "r3", "r4"}));
    // Elements are taken in input order; two taken together may record their start in either order, so each
    // element starts at most one place early (window of two), and every element starts once.
    ASSERT_EQ(script.started_.size(), 5u);
    for (size_t p = 0; p < script.started_.size(); ++p) EXPECT_LE(script.started_[p], int(p) + 1) << p;
    std::vector<int> sorted = script.started_;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(script.progress_, (std::vector<size_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(script.maxInFlight_, 2);
    for (auto id : script.progressThreads_) EXPECT_EQ(id, caller);
}

TEST(ConcurrentMap, WindowIsProcessorCountButAtLeastTwo) {
    EXPECT_EQ(ConcurrentMap::windowFor(0), 2u);
    EXPECT_EQ(ConcurrentMap::windowFor(1), 2u);
    EXPECT_EQ(ConcurrentMap::windowFor(2), 2u);
    EXPECT_EQ(ConcurrentMap::windowFor(8), 8u);
    EXPECT_GE(ConcurrentMap::activeProcessorCount(), 1u);

    // With eight processors, eight run at once (all started before any is released).
    Scripted script(8);
    std::vector<int> input{0, 1, 2, 3, 4, 5, 6, 7};
    std::thread runner([&] {
        ConcurrentMap::run(
            input, nullptr, [&](int e) { return script.transform(e); }, 8);
    });
    EXPECT_TRUE(script.waitFor([&] { return script.started_.size() == 8; }));
    for (size_t i = 0; i < 8; ++i) script.release(i);
    runner.join();
    EXPECT_EQ(script.maxInFlight_, 8);
}

TEST(ConcurrentMap, EmptyAndSingleInput) {
    int calls = 0;
    std::vector<size_t> progress;
    auto empty = ConcurrentMap::run(
        std::vector<int>{}, [&](size_t n) { progress.push_back(n); }, [&](int) { return ++calls; });
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(progress.empty());

    auto one = ConcurrentMap::run(
        std::vector<int>{20}, [&](size_t n) { progress.push_back(n); }, [](int v) { return v + 1; });
    EXPECT_EQ(one, std::vector<int>{21});
    EXPECT_EQ(progress, std::vector<size_t>{1});
}

TEST(ConcurrentMap, ThrowingTransformGivesAnEmptyResultAndTheRestStand) {
    std::vector<int> input(50);
    for (int i = 0; i < 50; ++i) input[size_t(i)] = i;
    size_t last = 0;
    auto result = ConcurrentMap::run(
        input, [&](size_t n) { last = n; },
        [](int v) -> std::optional<int> {
            if (v % 7 == 3) throw std::runtime_error("unreadable");
            return v * 2;
        });
    ASSERT_EQ(result.size(), 50u);
    EXPECT_EQ(last, 50u);
    for (int i = 0; i < 50; ++i) {
        if (i % 7 == 3)
            EXPECT_FALSE(result[size_t(i)].has_value()) << i;
        else
            EXPECT_EQ(result[size_t(i)], i * 2) << i;
    }
}

} // namespace
} // namespace morvanel
