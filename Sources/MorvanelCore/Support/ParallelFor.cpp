#include "MorvanelCore/Support/ParallelFor.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace morvanel {

void ParallelFor::run(size_t count, size_t threads, const std::function<void(size_t)>& work) {
    if (count == 0) return;
    threads = std::max<size_t>(1, std::min(threads, count));
    std::atomic<size_t> next{0};
    auto loop = [&] {
        for (size_t i = next++; i < count; i = next++) work(i);
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(loop);
        } catch (...) {
            break; // no more threads to be had: the ones started and this one share the work
        }
    }
    loop();
    for (auto& helper : helpers) helper.join();
}

size_t ParallelFor::defaultThreads() {
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8);
}

} // namespace morvanel
