#include "MorvanelCore/Testing/PluginProbe.h"
#include "MorvanelCore/Testing/TestLanes.h"

#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace morvanel {
namespace {

using namespace std::chrono_literals;

struct Item {
    std::string vendor;
    int number;
};

std::vector<Item> itemsOf(const std::vector<std::pair<std::string, int>>& counts) {
    std::vector<Item> out;
    int number = 0;
    for (const auto& [vendor, count] : counts)
        for (int i = 0; i < count; ++i) out.push_back({vendor, number++});
    return out;
}

/// A batch whose tests wait until the test body completes them, one at a time, in a chosen order.
struct ManualBatch {
    std::vector<std::pair<Item, TestLanes::Done>> running;
    std::vector<int> started;
    size_t mostAtOnce = 0;
    bool sameVendorAtOnce = false;
    bool finished = false;
    bool stop = false;

    void run(std::vector<Item> items, int limit) {
        TestLanes::run<Item>(
            std::move(items), [](const Item& i) { return i.vendor; }, limit, [this] { return stop; },
            [this](const Item& item, TestLanes::Done done) {
                for (const auto& [other, _] : running) sameVendorAtOnce |= other.vendor == item.vendor;
                running.emplace_back(item, std::move(done));
                started.push_back(item.number);
                mostAtOnce = std::max(mostAtOnce, running.size());
            },
            [this] { finished = true; });
    }

    /// Completes the test of the `index`th running item.
    void complete(size_t index = 0) {
        auto done = std::move(running.at(index).second);
        running.erase(running.begin() + static_cast<long>(index));
        done();
    }

    std::vector<std::string> runningVendors() const {
        std::vector<std::string> out;
        for (const auto& [item, _] : running) out.push_back(item.vendor);
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST(TestLanes, OneVendorRunsInOneLaneInOrder) {
    ManualBatch batch;
    batch.run(itemsOf({{"Zam", 10}}), TestLanes::limit);
    while (!batch.running.empty()) {
        EXPECT_EQ(batch.running.size(), 1u);
        batch.complete();
    }
    EXPECT_EQ(batch.started, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(batch.finished);
}

TEST(TestLanes, LargestGroupsFirstAtMostFourLanesNeverOneVendorTwice) {
    // A 5, B 1, C 3, D 2, E 1: lanes take A, C, D and one of B and E; the first lane free takes the last group.
    ManualBatch batch;
    batch.run(itemsOf({{"A", 5}, {"B", 1}, {"C", 3}, {"D", 2}, {"E", 1}}), 4);
    const auto firstFour = batch.runningVendors(); // sorted
    const std::vector<std::string> withB{"A", "B", "C", "D"}, withE{"A", "C", "D", "E"};
    ASSERT_TRUE(firstFour == withB || firstFour == withE) << ::testing::PrintToString(firstFour);
    const std::string started = firstFour == withB ? "B" : "E";
    const std::string waiting = firstFour == withB ? "E" : "B";
    // The lane of the single item is free first and takes the remaining single item.
    const auto single = std::find_if(batch.running.begin(), batch.running.end(),
                                     [&](const auto& r) { return r.first.vendor == started; });
    batch.complete(static_cast<size_t>(single - batch.running.begin()));
    EXPECT_EQ(batch.running.back().first.vendor, waiting);
    // Finish in an awkward order: always the most recently started.
    while (!batch.running.empty()) batch.complete(batch.running.size() - 1);
    EXPECT_EQ(batch.started.size(), 12u);
    EXPECT_LE(batch.mostAtOnce, 4u);
    EXPECT_FALSE(batch.sameVendorAtOnce);
    EXPECT_TRUE(batch.finished);
}

TEST(TestLanes, EdgesOfTheBatch) {
    // Vendors differing in letter case are two groups and may run together.
    ManualBatch cased;
    cased.run(itemsOf({{"zam", 1}, {"Zam", 1}}), 4);
    EXPECT_EQ(cased.running.size(), 2u);
    while (!cased.running.empty()) cased.complete();
    EXPECT_TRUE(cased.finished);

    for (const int limit : {0, 4}) {
        ManualBatch none;
        none.run({}, limit);
        EXPECT_TRUE(none.finished);
    }
    ManualBatch noLanes;
    noLanes.run(itemsOf({{"A", 3}}), 0);
    EXPECT_TRUE(noLanes.started.empty());
    EXPECT_TRUE(noLanes.finished);

    ManualBatch stoppedFirst;
    stoppedFirst.stop = true;
    stoppedFirst.run(itemsOf({{"A", 3}, {"B", 2}}), 4);
    EXPECT_TRUE(stoppedFirst.started.empty());
    EXPECT_TRUE(stoppedFirst.finished);

    // A completion called before the test returns (a test that ends at once) does not nest: ten thousand items.
    int tested = 0;
    bool finished = false;
    TestLanes::run<Item>(
        itemsOf({{"A", 10000}}), [](const Item& i) { return i.vendor; }, 4, [] { return false; },
        [&](const Item&, TestLanes::Done done) {
            ++tested;
            done();
            done(); // a second call changes nothing
        },
        [&] { finished = true; });
    EXPECT_EQ(tested, 10000);
    EXPECT_TRUE(finished);
}

TEST(TestLanes, StoppingMidRunLetsRunningTestsFinishAndSkipsTheRest) {
    ManualBatch batch;
    batch.run(itemsOf({{"A", 4}, {"B", 3}, {"C", 3}, {"D", 2}, {"E", 2}}), 4);
    ASSERT_EQ(batch.running.size(), 4u);
    batch.complete();
    ASSERT_EQ(batch.running.size(), 4u);
    batch.stop = true;
    while (!batch.running.empty()) batch.complete();
    EXPECT_EQ(batch.started.size(), 5u);
    EXPECT_TRUE(batch.finished);
}

// The same through real test processes: a fake host that logs when it starts and ends, run by PluginProbe.
class LanesWithHosts : public ::testing::Test {
protected:
    void SetUp() override {
        log_ = (dir_ / "log").string();
        host_ = (dir_ / "host").string();
        test::writeFile(host_, "#!/bin/sh\n"
                               "echo \"start $1 $2 $(date +%s%N)\" >> '" +
                                   log_ +
                                   "'\n"
                                   "sleep 0.3\n"
                                   "echo \"end $1 $2 $(date +%s%N)\" >> '" +
                                   log_ +
                                   "'\n"
                                   "printf 'LOADED %s\\nNOEDITOR\\n' \"$2\"\n");
        ::chmod(host_.c_str(), 0755);
    }

    /// Runs the batch; `afterFirst` is called once the first test has finished.
    void runBatch(const std::vector<Item>& items, std::function<void()> afterFirst = {}) {
        std::mutex mutex;
        std::condition_variable ended;
        bool finished = false;
        bool firstDone = false;
        TestLanes::run<Item>(
            items, [](const Item& i) { return i.vendor; }, TestLanes::limit,
            [&] {
                std::lock_guard lock(mutex);
                return stop_;
            },
            [&](const Item& item, TestLanes::Done done) {
                const ProbeHandle handle = PluginProbe::run(
                    ProbeLaunch{host_, {item.vendor, std::to_string(item.number)}, false, true}, std::nullopt, 30);
                // Called on the run's reader thread: take what is there, and go on once the stream has ended.
                handle.events().onReady([&, handle, done] {
                    while (handle.events().next(0ms)) {
                    }
                    if (!handle.events().ended()) return;
                    handle.events().onReady({}); // the listener held the handle: let both go
                    {
                        std::lock_guard lock(mutex);
                        if (!std::exchange(firstDone, true) && afterFirst) afterFirst();
                    }
                    done();
                });
            },
            [&] {
                std::lock_guard lock(mutex);
                finished = true;
                ended.notify_all();
            });
        std::unique_lock lock(mutex);
        ASSERT_TRUE(ended.wait_for(lock, 60s, [&] { return finished; }));
    }

    struct Span {
        std::string vendor;
        long long start = 0, end = 0;
    };

    std::map<int, Span> spans() const {
        std::map<int, Span> out;
        std::istringstream in(test::readFile(log_));
        std::string what, vendor;
        int number;
        long long at;
        while (in >> what >> vendor >> number >> at) {
            out[number].vendor = vendor;
            (what == "start" ? out[number].start : out[number].end) = at;
        }
        return out;
    }

    test::TempDir dir_;
    std::string log_, host_;
    bool stop_ = false; // guarded by the batch's mutex once it runs
};

TEST_F(LanesWithHosts, NeverTwoHostsOfOneVendorNorMoreThanFour) {
    const auto items = itemsOf({{"A", 4}, {"B", 3}, {"C", 2}, {"D", 1}, {"E", 1}, {"F", 1}});
    runBatch(items);
    const auto logged = spans();
    ASSERT_EQ(logged.size(), items.size());
    size_t mostAtOnce = 0;
    for (const auto& [number, span] : logged) {
        ASSERT_GT(span.end, span.start) << number;
        size_t atOnce = 0;
        for (const auto& [other, o] : logged) {
            if (o.start <= span.start && span.start < o.end) {
                ++atOnce;
                if (other != number) {
                    EXPECT_NE(o.vendor, span.vendor) << number << " and " << other;
                }
            }
        }
        mostAtOnce = std::max(mostAtOnce, atOnce);
    }
    EXPECT_LE(mostAtOnce, 4u);
    EXPECT_GE(mostAtOnce, 2u); // the lanes did run side by side
}

TEST_F(LanesWithHosts, StopMidRunLetsRunningHostsFinish) {
    // Five makers of three plug-ins each: without the stop, fifteen hosts would run.
    runBatch(itemsOf({{"A", 3}, {"B", 3}, {"C", 3}, {"D", 3}, {"E", 3}}), [&] { stop_ = true; });
    const auto logged = spans();
    // Only the hosts already running when the stop came ran, and each of them to its end.
    EXPECT_GE(logged.size(), 1u);
    EXPECT_LE(logged.size(), 4u);
    for (const auto& [number, span] : logged) EXPECT_GT(span.end, 0) << number;
}

} // namespace
} // namespace morvanel
