/*
 * Checks how runEngineJob moves work off the main thread and brings its outcome back. Each test
 * hands it a receiver, a piece of work and a delivery callback, then runs the event loop with
 * qWaitFor until the outcome lands or, for a destroyed receiver, is dropped. An outcome is
 * expected to carry a result or a failure, and whatever the work throws must become an
 * EngineFailure.
 */
#include "Morvanel/Model/Sessions/EngineJob.h"

#include "MorvanelCore/Platform/PrivilegedRunner.h"

#include "TestSupport/TestSupport.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>

namespace morvanel {
namespace {

// Compares the running thread with the one that owns the application object, so a QCoreApplication
// must exist before this is called.
bool onMainThreadNow() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

TEST(EngineJobTest, TheResultComesBackFromAWorkerOnTheMainThread) {
    QObject receiver;
    // Starts as true, the value the test rejects, so work that never ran cannot pass. It is atomic
    // because the worker writes it while the main thread may read it.
    std::atomic<bool> workedOnMain = true;
    QObject* reached = nullptr;
    bool deliveredOnMain = false;
    std::optional<EngineOutcome<int>> delivered;
    runEngineJob(
        &receiver,
        [&workedOnMain] {
            workedOnMain = onMainThreadNow();
            return 42;
        },
        [&](QObject& to, EngineOutcome<int> outcome) {
            reached = &to;
            deliveredOnMain = onMainThreadNow();
            delivered = std::move(outcome);
        });
    EXPECT_FALSE(delivered); // never at once: always through the main thread's event loop
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.has_value(); }, test::patienceMs));
    EXPECT_FALSE(workedOnMain);
    EXPECT_TRUE(deliveredOnMain);
    EXPECT_EQ(reached, &receiver);
    EXPECT_EQ(delivered->result, 42);
    EXPECT_EQ(delivered->failure, std::nullopt);
}

TEST(EngineJobTest, AReceiverDestroyedBeforeTheWorkEndsIsNeverTouched) {
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    // Atomic because the deleter below runs on whichever thread drops the last reference.
    std::atomic<bool> outcomeGone = false;
    bool delivered = false;

    auto* receiver = new QObject;
    runEngineJob(
        receiver,
        [&] {
            std::unique_lock lock(mutex);
            // Holds the work open until the receiver is deleted. Testing go under the mutex also
            // covers a notify that comes before this wait starts.
            released.wait(lock, [&] { return go; });
            // The outcome tells when it is dropped: after the delivery, or in its place.
            return std::shared_ptr<int>(new int(1), [&outcomeGone](int* value) {
                delete value;
                outcomeGone = true;
            });
        },
        [&delivered](QObject&, EngineOutcome<std::shared_ptr<int>>) { delivered = true; });
    delete receiver; // the sheet closed while the engine works
    {
        std::lock_guard lock(mutex);
        go = true;
    }
    released.notify_all();
    // Waiting for the outcome to be destroyed proves more than a fixed delay: a delivery would
    // have set delivered before its argument was released. It also keeps the captured locals alive
    // until the work has finished with them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcomeGone.load(); }, test::patienceMs));
    EXPECT_FALSE(delivered);
}

TEST(EngineJobTest, EveryFailureIsACancelledPasswordOrAFailureWithItsMessage) {
    struct Case {
        const char* name;
        std::function<int()> work;
        EngineFailure failure;
        std::string sentence;
    };
    // Each thrown value is paired with the failure it must become and the sentence built from it.
    // The last case throws an int, which has no message to take over, so a fixed text stands in.
    const std::vector<Case> cases = {
        {"password cancelled",
         []() -> int { throw PrivilegedError::cancelled(); },
         {true, ""},
         "Password cancelled: nothing was moved."},
        {"script failed",
         []() -> int { throw PrivilegedError::failed("mv: Permission denied"); },
         {false, "mv: Permission denied"},
         "The operation failed and no files were moved. mv: Permission denied"},
        {"file system error",
         []() -> int { throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "Staging"); },
         {false, "Staging: No space left on device"},
         "The operation failed and no files were moved. Staging: No space left on device"},
        {"not an exception",
         []() -> int { throw 7; },
         {false, "Unknown error."},
         "The operation failed and no files were moved. Unknown error."},
    };
    QObject receiver;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<EngineOutcome<int>> delivered;
        runEngineJob(&receiver, c.work, [&delivered](QObject&, EngineOutcome<int> outcome) { delivered = outcome; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.has_value(); }, test::patienceMs));
        EXPECT_EQ(delivered->result, std::nullopt);
        // Stops here when no failure came, because the lines below dereference it.
        ASSERT_TRUE(delivered->failure);
        EXPECT_EQ(*delivered->failure, c.failure);
        // The first text is used whole for a cancelled password. Otherwise the failure's message
        // replaces %@ in the second, so "mv: Permission denied" ends up after "no files were
        // moved."
        EXPECT_EQ(
            delivered->failure
                ->sentence("Password cancelled: nothing was moved.", "The operation failed and no files were moved. %@")
                .toStdString(),
            c.sentence);
    }

    // An operation of an engine that could not be made.
    std::optional<EngineOutcome<int>> delivered;
    // The work takes the engine by reference, so a null pointer has to be caught before the call.
    // It then arrives as an ordinary failure through the same delivery.
    runEngineJob(
        &receiver, std::shared_ptr<UninstallEngine>(), [](UninstallEngine&) { return 1; },
        [&delivered](QObject&, EngineOutcome<int> outcome) { delivered = outcome; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.has_value(); }, test::patienceMs));
    EXPECT_EQ(delivered->failure, (EngineFailure{false, "No removal engine."}));
}

} // namespace
} // namespace morvanel
