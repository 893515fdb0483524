#pragma once

// Applies a function to every element of a list on a bounded set of worker threads and returns the results in
// input order. The calling thread does the bookkeeping only: it waits for completions and reports progress.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <unistd.h>

namespace morvanel {

struct ConcurrentMap {
    /// Called with the number of completed elements: 1, 2, ..., count, in order, on the thread that called `run`.
    using Progress = std::function<void(std::size_t completed)>;

    /// The number of processors the system reports as active (at least 1).
    static unsigned activeProcessorCount() {
        const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
        return online > 0 ? static_cast<unsigned>(online) : 1u;
    }

    /// How many transforms may run at once for a machine reporting `processors` active processors: never fewer
    /// than two.
    static std::size_t windowFor(unsigned processors) { return std::max<std::size_t>(2, processors); }

    /// `transform(input[i])` for every i, in input order. At most `windowFor(processors)` transforms run at any
    /// moment, and elements are started in input order. Every element is transformed exactly once. An empty input
    /// returns at once without calling `progress`.
    ///
    /// The transform must be safe to call from several threads at once. An exception thrown by a transform never
    /// leaves its worker: that element's result is a value-initialised U (an absent optional, an empty list), and
    /// it still counts as completed.
    template <typename T, typename Transform, typename U = std::decay_t<std::invoke_result_t<Transform&, const T&>>>
    static std::vector<U> run(const std::vector<T>& input, const Progress& progress, Transform transform,
                              unsigned processors = activeProcessorCount()) {
        static_assert(std::is_default_constructible_v<U>, "results need an empty value for a failed transform");
        const std::size_t count = input.size();
        if (count == 0) return {};
        // One separate object per element (never packed like std::vector<bool>), so that workers writing
        // different slots never touch the same memory.
        struct Slot {
            U value{};
        };
        std::vector<Slot> results(count);
        auto collect = [&results] {
            std::vector<U> out;
            out.reserve(results.size());
            for (Slot& slot : results) out.push_back(std::move(slot.value));
            return out;
        };

        // Shared between the workers (writers of `completed`, readers of `next`) and the calling thread (reader of
        // `completed`); guarded by `mutex`. Each worker writes only the result slot of the index it took.
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t next = 0;
        std::size_t completed = 0;

        auto compute = [&](std::size_t index) {
            try {
                results[index].value = transform(input[index]);
            } catch (...) {
                results[index].value = U{};
            }
        };
        auto worker = [&] {
            for (;;) {
                std::size_t index;
                {
                    std::lock_guard lock(mutex);
                    if (next >= count) return;
                    index = next++;
                }
                compute(index);
                bool wake = true;
                {
                    std::lock_guard lock(mutex);
                    ++completed;
                    // Without progress to report the caller waits for the last completion only: waking it for
                    // every element would cost a switch to it and back per element.
                    wake = progress || completed == count;
                }
                if (wake) changed.notify_all();
            }
        };

        auto report = [&progress](std::size_t completedCount) {
            if (!progress) return;
            try {
                progress(completedCount);
            } catch (...) {
                // A failing observer must not leave the workers running past this frame.
            }
        };

        const std::size_t width = std::min(windowFor(processors), count);
        std::vector<std::thread> workers;
        workers.reserve(width);
        for (std::size_t i = 0; i < width; ++i) {
            try {
                workers.emplace_back(worker);
            } catch (...) {
                break; // fewer threads than wanted still finish the work; none at all is handled below
            }
        }
        if (workers.empty()) {
            // No thread could be started: do the work here, still reporting each completion in order.
            for (std::size_t i = 0; i < count; ++i) {
                compute(i);
                report(i + 1);
            }
            return collect();
        }

        std::size_t reported = 0;
        while (reported < count) {
            std::size_t done;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return completed > reported; });
                done = completed;
            }
            while (reported < done) report(++reported);
        }
        for (auto& thread : workers) thread.join();
        return collect();
    }
};

} // namespace morvanel
