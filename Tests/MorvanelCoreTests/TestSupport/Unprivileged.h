#pragma once

// Runs a check in a child process, optionally as an unprivileged user. Tests run as root on CI, where every
// permission check passes; a check that must see "may not write", "may not read" or "owned by someone else"
// runs in a child that has dropped to the user and group `nobody` (65534) with no supplementary groups; the
// test is skipped only when those rights cannot be dropped.
//
//     const auto result = test::Unprivileged::run([&] { return std::string(FileProbe::needsAdmin(p) ? "1" : "0"); });
//     MVNL_SKIP_OR_ASSERT_RAN(result);
//     EXPECT_EQ(result.output, "1");
//
// The check runs in a forked copy of the test process: it sees the test's variables as they were at the fork,
// its changes stay in the child, and it must not rely on other threads of the test. Whatever it returns comes
// back as `output`; an exception, a crash or the time limit ends it as `failed` with the reason in `detail`.
// Fixtures the child must reach need folders it may enter (a TempDir is private to its owner: open it with
// `openToEveryone` first).

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>

namespace morvanel::test {

struct ChildResult {
    enum class Status {
        finished,    ///< the check ran to its end; `output` is what it returned
        unavailable, ///< privileges could not be dropped; `detail` says why (the test should skip)
        failed,      ///< the child threw, crashed or ran out of time; `detail` says how
    };
    Status status = Status::failed;
    std::string output;
    std::string detail;

    bool finished() const { return status == Status::finished; }
};

struct Unprivileged {
    static constexpr uid_t userID = 65534;
    static constexpr gid_t groupID = 65534;
    static constexpr std::chrono::seconds defaultTimeLimit{60};

    /// Runs `check` in a child process as an unprivileged user: `nobody` when the test runs as root, the
    /// test's own user otherwise (already unprivileged). `unavailable` when root cannot drop its rights.
    static ChildResult run(const std::function<std::string()>& check,
                           std::chrono::seconds timeLimit = defaultTimeLimit);
    /// Runs `check` in a child process with the test's own rights, ended after `timeLimit`: for checks that
    /// might block or crash.
    static ChildResult runInChild(const std::function<std::string()>& check,
                                  std::chrono::seconds timeLimit = defaultTimeLimit);
    /// Runs `check` in a child process as `uid`:`gid` with no supplementary groups, keeping root as its saved user
    /// and group when the test runs as root: the child is unprivileged in everything it does itself (as the
    /// application is), yet `runAsRoot` in it can run a step as root (as the password prompt does for the
    /// application's administrator script). As the test's own user when it is not root.
    static ChildResult runAsUser(uid_t uid, gid_t gid, const std::function<std::string()>& check,
                                 std::chrono::seconds timeLimit = defaultTimeLimit);
    /// Runs `check` as root in a child process: from a child of `runAsUser`, by its saved root rights; as the
    /// test itself when that is root; `unavailable` otherwise.
    static ChildResult runAsRoot(const std::function<std::string()>& check,
                                 std::chrono::seconds timeLimit = defaultTimeLimit);
    /// The user id that `run` runs its check as.
    static uid_t checkUser();
    /// Gives everyone read and search rights on `folder` (a TempDir is private to its owner), so the
    /// unprivileged child can reach what lies inside. Its parents must already be searchable, as the system's
    /// temporary folder is.
    static void openToEveryone(const std::filesystem::path& folder);
};

} // namespace morvanel::test

/// Skips the test when the child could not drop its rights; fails it when the child did not finish.
#define MVNL_SKIP_OR_ASSERT_RAN(result)                                                                                \
    do {                                                                                                               \
        if ((result).status == ::morvanel::test::ChildResult::Status::unavailable)                                     \
            GTEST_SKIP() << "cannot run as an unprivileged user: " << (result).detail;                                 \
        ASSERT_TRUE((result).finished()) << (result).detail;                                                           \
    } while (false)
