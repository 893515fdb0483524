/*
 * Tests the child runner from both ends: what rights the check has, and how its ending reaches the
 * parent. The cases for failure and large output use runInChild, so they need no root rights.
 */
#include "TestSupport/Unprivileged.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <stdexcept>
#include <unistd.h>

using morvanel::test::ChildResult;
using morvanel::test::Unprivileged;

TEST(Unprivileged, RunsTheCheckWithoutRootRights) {
    // The check sends its ids, its number of supplementary groups and whether root could be
    // regained; from root that reads "65534 65534 0 false".
    const auto result = Unprivileged::run(
        [] { return fmt::format("{} {} {} {}", ::getuid(), ::geteuid(), ::getgroups(0, nullptr), ::setuid(0) == 0); });
    MVNL_SKIP_OR_ASSERT_RAN(result);
    const auto user = Unprivileged::checkUser();
    if (::geteuid() == 0) {
        EXPECT_EQ(result.output, fmt::format("{} {} 0 false", user, user));
    } else {
        // A plain user keeps its own supplementary groups, whose number depends on the machine, so
        // only the ids are compared.
        EXPECT_TRUE(result.output.starts_with(fmt::format("{} {} ", user, user))) << result.output;
    }
}

TEST(Unprivileged, ReportsHowAChildFailed) {
    const auto threw = Unprivileged::runInChild([]() -> std::string { throw std::runtime_error("bad fixture"); });
    EXPECT_EQ(threw.status, ChildResult::Status::failed);
    EXPECT_NE(threw.detail.find("bad fixture"), std::string::npos) << threw.detail;

    const auto hung = Unprivileged::runInChild(
        [] {
            ::pause();
            return std::string("woke");
        },
        std::chrono::seconds(1));
    EXPECT_EQ(hung.status, ChildResult::Status::failed);
    EXPECT_NE(hung.detail.find("did not end"), std::string::npos) << hung.detail;

    // Output of any size and content comes back whole.
    const std::string large(1 << 20, '\0');
    // One MiB is more than a pipe holds by default, so this passes only if the parent reads while
    // the child writes. The zero bytes show that the length, not a terminator, ends the output.
    const auto big = Unprivileged::runInChild([&] { return large; });
    ASSERT_TRUE(big.finished()) << big.detail;
    EXPECT_EQ(big.output, large);
}
