#pragma once

// An updater that never reaches a server, for the window's tests: the test stages the update the banner shows.

#include "Morvanel/Model/App/AppUpdater.h"

#include <optional>
#include <string>
#include <utility>

namespace morvanel::test {

class FakeUpdater final : public AppUpdater {
public:
    explicit FakeUpdater(std::optional<ReadyUpdate> update = std::nullopt) : ready(std::move(update)) {}

    void start() override {}
    bool replaceApp() override { return false; }
    std::optional<std::string> cannotUpdate() const override { return std::nullopt; }
    void show(const std::string&) override {}
    void setReportsResult(bool) override {}
    void reportResult() override {}
    void check() override {}
    std::optional<ReadyUpdate> readyUpdate() const override { return ready; }
    void installAndRestart() override { ++restarts; }

    /// Stages `update` (none: nothing staged) and says so, as the real updater does when a check ends.
    void stage(std::optional<ReadyUpdate> update) {
        ready = std::move(update);
        Q_EMIT phaseChanged();
    }

    std::optional<ReadyUpdate> ready;
    int restarts = 0;
};

} // namespace morvanel::test
