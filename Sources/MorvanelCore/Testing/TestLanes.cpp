#include "MorvanelCore/Testing/TestLanes.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

namespace morvanel {
namespace {

/// One run: the groups not yet taken and the lanes still going. Lanes step only when their own test completes, so
/// each lane's position is touched by one caller at a time; the queue and the count are shared and locked.
struct Run : std::enable_shared_from_this<Run> {
    struct Lane {
        std::vector<size_t> group; // the group being worked through
        size_t next = 0;           // its next item
        bool inTest = false;       // inside test(): a completion now is taken by the loop, not by recursion
        bool completedInside = false;
    };

    std::mutex mutex;
    std::vector<std::vector<size_t>> queue; // guarded by mutex; taken from the end
    std::vector<Lane> lanes;                // each lane's fields belong to whoever steps that lane
    size_t lanesRunning = 0;                // guarded by mutex
    std::function<bool()> shouldStop;
    std::function<void(size_t, TestLanes::Done)> test;
    std::function<void()> finished;

    /// Goes on with `lane` until it waits for a test or ends.
    void step(size_t lane);
    void laneEnded();
    TestLanes::Done completion(size_t lane);
};

void Run::step(size_t index) {
    Lane& lane = lanes[index];
    for (;;) {
        if (lane.next >= lane.group.size()) {
            if (shouldStop()) return laneEnded();
            {
                std::lock_guard lock(mutex);
                if (queue.empty()) {
                    lane.group.clear();
                } else {
                    lane.group = std::move(queue.back());
                    queue.pop_back();
                }
            }
            lane.next = 0;
            if (lane.group.empty()) return laneEnded();
        }
        const size_t item = lane.group[lane.next++];
        if (shouldStop()) continue; // skipped, untested
        {
            std::lock_guard lock(mutex);
            lane.inTest = true;
            lane.completedInside = false;
        }
        test(item, completion(index));
        {
            std::lock_guard lock(mutex);
            lane.inTest = false;
            if (!lane.completedInside) return; // the completion will step this lane
        }
    }
}

TestLanes::Done Run::completion(size_t index) {
    auto called = std::make_shared<std::atomic<bool>>(false);
    return [self = shared_from_this(), index, called] {
        if (called->exchange(true)) return; // a second call changes nothing
        {
            std::lock_guard lock(self->mutex);
            Lane& lane = self->lanes[index];
            if (lane.inTest) {
                lane.completedInside = true; // completed before test() returned: the lane's own loop goes on
                return;
            }
        }
        self->step(index);
    };
}

void Run::laneEnded() {
    bool last = false;
    {
        std::lock_guard lock(mutex);
        last = --lanesRunning == 0;
    }
    if (last && finished) finished();
}

} // namespace

std::vector<std::vector<size_t>> TestLanes::groups(const std::vector<std::string>& vendors) {
    std::map<std::string, size_t> position;
    std::vector<std::vector<size_t>> out;
    for (size_t i = 0; i < vendors.size(); ++i) {
        const auto [at, added] = position.try_emplace(vendors[i], out.size());
        if (added) out.emplace_back();
        out[at->second].push_back(i);
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return out;
}

void TestLanes::runIndices(const std::vector<std::string>& vendors, int limit, std::function<bool()> shouldStop,
                           std::function<void(size_t, Done)> test, std::function<void()> finished) {
    auto run = std::make_shared<Run>();
    run->queue = groups(vendors);
    std::reverse(run->queue.begin(), run->queue.end()); // smallest first: lanes take from the end
    const size_t laneCount = std::min(run->queue.size(), static_cast<size_t>(std::max(limit, 0)));
    if (laneCount == 0) {
        if (finished) finished();
        return;
    }
    run->lanes.resize(laneCount);
    run->lanesRunning = laneCount;
    run->shouldStop = std::move(shouldStop);
    run->test = std::move(test);
    run->finished = std::move(finished);
    for (size_t lane = 0; lane < laneCount; ++lane) run->step(lane);
}

} // namespace morvanel
