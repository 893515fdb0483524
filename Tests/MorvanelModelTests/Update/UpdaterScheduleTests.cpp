/*
 * Tests when the updater checks by itself and when it refuses to. start() clears the update folder
 * and registers one delayed, one repeating and one wake callback, which the fixture keeps. A test
 * sets `clock`, calls a callback and counts the server's requests, so hours pass without waiting.
 * The count is cumulative, so each expected number includes the requests before it. The last two
 * tests cover copies that cannot update and the reason they give.
 */
#include "TestSupport/Unprivileged.h"
#include "UpdaterFixture.h"

#include <gtest/gtest.h>

namespace morvanel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::UpdaterFixture;
using Kind = Updater::Phase::Kind;

TEST(UpdaterSchedule, StartClearsTheUpdateFolderThenChecksAfterTenSecondsAndOnDueTicks) {
    UpdaterFixture f;
    test::writeFile(f.updateFolder() / "41/Morvanel.zip", "old");
    Updater updater(f.environment());
    updater.start();
    EXPECT_FALSE(fs::exists(f.updateFolder()));
    ASSERT_EQ(f.afterCalls.size(), 1u);
    EXPECT_EQ(f.afterCalls[0].first, 10s);
    ASSERT_EQ(f.everyCalls.size(), 1u);
    EXPECT_EQ(f.everyCalls[0].first, 600s);
    ASSERT_EQ(f.wakeCalls.size(), 1u);
    // Registering the callbacks sends nothing; the first request waits for the delayed one.
    EXPECT_TRUE(f.server.requests().empty());

    // The first check: nothing on offer.
    f.afterCalls[0].second();
    UpdaterFixture::waitForCheck(updater);
    EXPECT_EQ(updater.phase(), Updater::Phase::upToDate());
    const Date first = f.clock;
    EXPECT_EQ(updater.lastCheck(), first);

    const auto tick = f.everyCalls[0].second;
    const auto wake = f.wakeCalls[0];
    // Sets the clock to `since` after the first check, fires the event, waits for any check it
    // began and returns the total of requests so far.
    const auto requestsAfter = [&](std::chrono::seconds since, const std::function<void()>& event) {
        f.clock = first + since;
        event();
        UpdaterFixture::waitForCheck(updater);
        return f.server.requests().size();
    };
    // A check is due 21,600 seconds after the last one. At 21,599 neither tick nor wake adds to
    // the one request; at 21,600 the wake makes it two, and lastCheck() moves to that time.
    EXPECT_EQ(requestsAfter(21'599s, tick), 1u);
    EXPECT_EQ(requestsAfter(21'599s, wake), 1u);
    EXPECT_EQ(requestsAfter(21'600s, wake), 2u);
    EXPECT_EQ(updater.lastCheck(), first + 21'600s);

    // A failed check is retried after 1800 seconds.
    f.server.answer("/latest.json", {500, ""});
    const Date second = f.clock;
    // Counted from `first`, this is 43,200 seconds, which is 21,600 after `second` and so due
    // again. The server now answers 500, so this third request ends in a failed phase.
    EXPECT_EQ(requestsAfter(21'600s + 21'600s, tick), 3u);
    EXPECT_EQ(updater.phase().kind, Kind::failed);
    // 1,799 seconds after the failure is one too early, so the count stays 3. One second later the
    // retry brings it to 4.
    f.clock = second + 21'600s + 1'799s;
    tick();
    EXPECT_EQ(f.server.requests().size(), 3u);
    f.clock = second + 21'600s + 1'800s;
    tick();
    UpdaterFixture::waitForCheck(updater);
    EXPECT_EQ(f.server.requests().size(), 4u);
}

TEST(UpdaterSchedule, ReadyStartsNoFurtherCheck) {
    UpdaterFixture f;
    const std::string bytes = f.archive();
    f.serve(f.manifestFor(bytes), bytes);
    Updater updater(f.environment());
    updater.start();
    f.afterCalls[0].second();
    UpdaterFixture::waitForCheck(updater);
    ASSERT_EQ(updater.phase().kind, Kind::ready);
    // Far beyond the 21,600 seconds after which a check would be due, so only the ready phase
    // holds it back.
    f.clock += 100'000s;
    f.everyCalls[0].second();
    f.wakeCalls[0]();
    EXPECT_FALSE(updater.checkRunning());
    // The two requests are the manifest and the zip of the first check.
    EXPECT_EQ(f.server.requests().size(), 2u);
}

TEST(UpdaterSchedule, ACopyThatCannotUpdateSaysWhyAndNeverSchedules) {
    struct Case {
        const char* name;
        std::function<void(UpdaterEnvironment&)> change;
        std::string reason;
    };
    // Each change spoils one field of an environment that otherwise works, so the expected reason
    // belongs to that field alone. The line break goes into a valid key, which shows that the key
    // text is not read leniently.
    const std::vector<Case> cases = {
        {"no key", [](UpdaterEnvironment& env) { env.updateKeyText = std::nullopt; },
         "This copy has no key to verify updates"},
        {"key of 31 bytes",
         [](UpdaterEnvironment& env) { env.updateKeyText = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="; },
         "This copy has no key to verify updates"},
        {"key with a line break", [](UpdaterEnvironment& env) { env.updateKeyText->insert(8, "\n"); },
         "This copy has no key to verify updates"},
        {"not a bundle", [](UpdaterEnvironment& env) { env.bundlePath = "/usr/bin"; },
         "This copy is not an installed app"},
        {"translocated",
         [](UpdaterEnvironment& env) { env.bundlePath = "/private/var/folders/x/AppTranslocation/ABC/d/Morvanel.app"; },
         "Move Morvanel to the Applications folder to receive updates"},
    };
    for (const Case& c : cases) {
        UpdaterFixture f;
        test::writeFile(f.updateFolder() / "58/Morvanel.zip", "old");
        auto env = f.environment();
        // Must come before the updater is constructed from `env`.
        c.change(env);
        Updater updater(env);
        EXPECT_EQ(updater.cannotUpdate(), c.reason) << c.name;
        updater.start();
        // Old downloads are cleared even though nothing gets scheduled.
        EXPECT_FALSE(fs::exists(f.updateFolder())) << c.name;
        EXPECT_TRUE(f.afterCalls.empty() && f.everyCalls.empty() && f.wakeCalls.empty()) << c.name;
        // A check asked for directly is refused too, not just the scheduled ones.
        updater.check();
        EXPECT_FALSE(updater.checkRunning()) << c.name;
    }
}

TEST(UpdaterSchedule, AFolderThatCannotBeWrittenIsAReason) {
    UpdaterFixture f;
    test::Unprivileged::openToEveryone(f.root.path());
    Updater updater(f.environment());
    // The same updater gives a reason once it runs without privileges, so the folder is tested at
    // the call and not just at construction.
    EXPECT_EQ(updater.cannotUpdate(), std::nullopt);
    const auto result = test::Unprivileged::run([&] { return updater.cannotUpdate().value_or("none"); });
    MVNL_SKIP_OR_ASSERT_RAN(result);
    EXPECT_EQ(result.output, "Can't write to " + (f.root / "Applications").string() + ": update by hand");
}

} // namespace
} // namespace morvanel
