// The run loop Linux editors use: descriptors and timers on the Qt event loop of the main thread.

#include "VST3/HostObjects.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace morvanel::probebay::vst3 {
namespace {

// A counted handler as a plug-in makes it: the host must give back every reference it takes.
struct Handler {
    const void* table;
    std::atomic<uint32_t> references{1};
    int calls = 0;
    int lastFd = -1;
    std::function<void(Handler*)> onCall;
};

v3_result V3_API handlerQuery(void*, const v3_tuid, void** object) {
    *object = nullptr;
    return kNoInterface;
}

uint32_t V3_API handlerRef(void* self) {
    return ++static_cast<Handler*>(self)->references;
}

uint32_t V3_API handlerUnref(void* self) {
    return --static_cast<Handler*>(self)->references;
}

void V3_API onFd(void* self, int fd) {
    auto* handler = static_cast<Handler*>(self);
    char byte = 0;
    [[maybe_unused]] const auto got = ::read(fd, &byte, 1);
    ++handler->calls;
    handler->lastFd = fd;
    if (handler->onCall) {
        handler->onCall(handler);
    }
}

void V3_API onTimer(void* self) {
    auto* handler = static_cast<Handler*>(self);
    ++handler->calls;
    if (handler->onCall) {
        handler->onCall(handler);
    }
}

const v3_event_handler_cpp kFdTable = {{handlerQuery, handlerRef, handlerUnref}, {onFd}};
const v3_timer_handler_cpp kTimerTable = {{handlerQuery, handlerRef, handlerUnref}, {onTimer}};

class VST3RunLoop : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "probebayVST3Tests";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
    }

    static void spin(
        int milliseconds, const std::function<bool()>& done = [] { return false; }) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < milliseconds && !done()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }

    v3_run_loop** loop_ = runLoop();
    const v3_run_loop& calls_ = table<v3_run_loop_cpp>(loop_)->loop;
};

TEST_F(VST3RunLoop, ReadableDescriptorsReachTheirHandler) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    Handler handler{&kFdTable};
    auto** object = reinterpret_cast<v3_event_handler**>(&handler);
    ASSERT_EQ(calls_.register_event_handler(loop_, object, pipe[0]), kResultOk);
    EXPECT_EQ(handler.references, 2u);
    spin(50);
    EXPECT_EQ(handler.calls, 0);

    ASSERT_EQ(::write(pipe[1], "x", 1), 1);
    spin(2000, [&] { return handler.calls > 0; });
    EXPECT_EQ(handler.calls, 1);
    EXPECT_EQ(handler.lastFd, pipe[0]);

    EXPECT_EQ(calls_.unregister_event_handler(loop_, object), kResultOk);
    EXPECT_EQ(handler.references, 1u);
    EXPECT_EQ(calls_.unregister_event_handler(loop_, object), kResultFalse);
    ASSERT_EQ(::write(pipe[1], "y", 1), 1);
    spin(100);
    EXPECT_EQ(handler.calls, 1);
    ::close(pipe[0]);
    ::close(pipe[1]);
}

TEST_F(VST3RunLoop, TimersRepeatUntilTheirHandlerUnregistersItself) {
    Handler handler{&kTimerTable};
    auto** object = reinterpret_cast<v3_timer_handler**>(&handler);
    handler.onCall = [this, object](Handler* self) {
        if (self->calls == 3) {
            calls_.unregister_timer(loop_, object); // from inside its own callback
        }
    };
    ASSERT_EQ(calls_.register_timer(loop_, object, 5), kResultOk);
    EXPECT_EQ(handler.references, 2u);
    spin(3000, [&] { return handler.calls >= 3; });
    spin(100);
    EXPECT_EQ(handler.calls, 3);
    EXPECT_EQ(handler.references, 1u);
    EXPECT_EQ(calls_.unregister_timer(loop_, object), kResultFalse);
    EXPECT_EQ(calls_.register_timer(loop_, nullptr, 5), kInvalidArgument);
}

TEST_F(VST3RunLoop, CallsFromAnotherThreadAreRefusedAndTakeNoReference) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    Handler descriptor{&kFdTable};
    Handler timer{&kTimerTable};
    auto** descriptorObject = reinterpret_cast<v3_event_handler**>(&descriptor);
    auto** timerObject = reinterpret_cast<v3_timer_handler**>(&timer);
    std::vector<v3_result> results;
    std::thread([&] {
        results = {calls_.register_event_handler(loop_, descriptorObject, pipe[0]),
                   calls_.register_timer(loop_, timerObject, 5)};
    }).join();
    EXPECT_EQ(results, (std::vector<v3_result>{kResultFalse, kResultFalse}));
    EXPECT_EQ(descriptor.references, 1u);
    EXPECT_EQ(timer.references, 1u);

    // Registered on the main thread, they can't be removed from another one either.
    ASSERT_EQ(calls_.register_event_handler(loop_, descriptorObject, pipe[0]), kResultOk);
    ASSERT_EQ(calls_.register_timer(loop_, timerObject, 1000), kResultOk);
    std::thread([&] {
        results = {calls_.unregister_event_handler(loop_, descriptorObject),
                   calls_.unregister_timer(loop_, timerObject)};
    }).join();
    EXPECT_EQ(results, (std::vector<v3_result>{kResultFalse, kResultFalse}));
    EXPECT_EQ(descriptor.references, 2u);
    EXPECT_EQ(calls_.unregister_event_handler(loop_, descriptorObject), kResultOk);
    EXPECT_EQ(calls_.unregister_timer(loop_, timerObject), kResultOk);
    EXPECT_EQ(descriptor.references, 1u);
    EXPECT_EQ(timer.references, 1u);
    spin(20);
    ::close(pipe[0]);
    ::close(pipe[1]);
}

} // namespace
} // namespace morvanel::probebay::vst3
