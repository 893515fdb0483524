#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace morvanel {

/// Runs a batch of tests in a few lanes at once, all items of one vendor in one lane, one after the other, so
/// that one vendor's plug-ins never run at the same time. Lanes take whole vendor groups, largest first.
///
/// Driven by completions: a test is started by `test(item, done)` and the lane goes on when `done()` is called
/// (once). The lanes' steps, `shouldStop`, `test` and `finished` run on the thread that calls `run` or `done`; the
/// application calls `done` on its main thread, so everything stays there. The runner itself is safe for
/// completions from any thread.
struct TestLanes {
    /// The number of lanes the application uses.
    static constexpr int limit = 4;

    using Done = std::function<void()>;

    /// Tests `items` (`vendor` gives each one's grouping key: equal texts, case-sensitive, share a lane) in at
    /// most `limit` lanes. `shouldStop` is asked before each group and each item; once it says true, running
    /// tests finish and the rest is left untested. `finished` is called once, when every lane has ended (at once
    /// for no items or a limit of 0).
    template <typename Item>
    static void
    run(std::vector<Item> items, const std::function<std::string(const std::type_identity_t<Item>&)>& vendor, int limit,
        std::function<bool()> shouldStop, std::function<void(const std::type_identity_t<Item>&, Done done)> test,
        std::function<void()> finished) {
        std::vector<std::string> vendors;
        vendors.reserve(items.size());
        for (const Item& item : items) vendors.push_back(vendor(item));
        auto shared = std::make_shared<std::vector<Item>>(std::move(items));
        runIndices(
            vendors, limit, std::move(shouldStop),
            [shared, test = std::move(test)](size_t index, Done done) { test((*shared)[index], std::move(done)); },
            std::move(finished));
    }

    /// The same over the positions of `vendors` (one vendor text per item).
    static void runIndices(const std::vector<std::string>& vendors, int limit, std::function<bool()> shouldStop,
                           std::function<void(size_t, Done)> test, std::function<void()> finished);

    /// The vendor groups of `vendors` as positions, in the order lanes take them (largest first); groups of equal
    /// size keep the order of their first items.
    static std::vector<std::vector<size_t>> groups(const std::vector<std::string>& vendors);
};

} // namespace morvanel
