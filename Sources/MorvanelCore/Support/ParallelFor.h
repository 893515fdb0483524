#pragma once

#include <cstddef>
#include <functional>

namespace morvanel {

/// A parallel loop (hashing pages, copying ranges, filling in the scan's instances): `work(i)` for every i below
/// `count`, on up to `threads` threads, the calling one included; fewer when no more can be started. `work` must be
/// safe to run in parallel and must not throw.
struct ParallelFor {
    static void run(size_t count, size_t threads, const std::function<void(size_t)>& work);
    /// The machine's processors, at least 2 and at most 8.
    static size_t defaultThreads();
};

} // namespace morvanel
