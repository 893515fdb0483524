// The plug frame of a VST3 editor and the run loop Linux editors hook their file descriptors and timers into.
// Main thread: editors call both from their own main-thread code; the handlers run on the Qt event loop. The
// run loop refuses a call from any other thread (its lists and Qt's notifiers and timers belong to the main
// thread).

#include "HostState.h"
#include "VST3/HostObjects.h"
#include "Window/EditorHost.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace morvanel::probebay::vst3 {

namespace {

// ---- Run loop
// ------------------------------------------------------------------------------------------------

struct RunLoop {
    const v3_run_loop_cpp* table;
};

// One registration: the handler holds one reference of ours until it is unregistered.
struct FileHandler {
    v3_event_handler** handler;
    QSocketNotifier* notifier;
};

struct TimerHandler {
    v3_timer_handler** handler;
    QTimer* timer;
};

// Main thread only.
std::vector<FileHandler> gFileHandlers;
std::vector<TimerHandler> gTimerHandlers;

v3_result V3_API runLoopQuery(void* self, const v3_tuid iid, void** object) {
    return answerQuery(self, iid, object, v3_run_loop_iid);
}

v3_result V3_API registerEventHandler(void*, v3_event_handler** handler, int fd) {
    if (!handler || fd < 0) {
        return kInvalidArgument;
    }
    if (!isMainThread()) {
        return kResultFalse;
    }
    table<v3_funknown>(handler)->ref(handler);
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated,
                     [handler, fd] { table<v3_event_handler_cpp>(handler)->handler.on_fd_is_set(handler, fd); });
    gFileHandlers.push_back({handler, notifier});
    return kResultOk;
}

// Removes every descriptor of the handler. A handler may unregister itself from inside its own callback, so
// the notifier is only disabled here and deleted once the event loop is back.
v3_result V3_API unregisterEventHandler(void*, v3_event_handler** handler) {
    if (!handler) {
        return kInvalidArgument;
    }
    if (!isMainThread()) {
        return kResultFalse;
    }
    std::vector<FileHandler> removed;
    std::erase_if(gFileHandlers, [&](const FileHandler& entry) {
        if (entry.handler != handler) {
            return false;
        }
        removed.push_back(entry);
        return true;
    });
    for (const auto& entry : removed) {
        entry.notifier->setEnabled(false);
        entry.notifier->disconnect();
        entry.notifier->deleteLater();
        release(entry.handler);
    }
    return removed.empty() ? kResultFalse : kResultOk;
}

v3_result V3_API registerTimer(void*, v3_timer_handler** handler, uint64_t milliseconds) {
    if (!handler) {
        return kInvalidArgument;
    }
    if (!isMainThread()) {
        return kResultFalse;
    }
    table<v3_funknown>(handler)->ref(handler);
    auto* timer = new QTimer();
    timer->setInterval(static_cast<int>(std::min<uint64_t>(milliseconds, 24 * 60 * 60 * 1000)));
    QObject::connect(timer, &QTimer::timeout,
                     [handler] { table<v3_timer_handler_cpp>(handler)->timer.on_timer(handler); });
    timer->start();
    gTimerHandlers.push_back({handler, timer});
    return kResultOk;
}

v3_result V3_API unregisterTimer(void*, v3_timer_handler** handler) {
    if (!handler) {
        return kInvalidArgument;
    }
    if (!isMainThread()) {
        return kResultFalse;
    }
    std::vector<TimerHandler> removed;
    std::erase_if(gTimerHandlers, [&](const TimerHandler& entry) {
        if (entry.handler != handler) {
            return false;
        }
        removed.push_back(entry);
        return true;
    });
    for (const auto& entry : removed) {
        entry.timer->stop();
        entry.timer->disconnect();
        entry.timer->deleteLater();
        release(entry.handler);
    }
    return removed.empty() ? kResultFalse : kResultOk;
}

const v3_run_loop_cpp kRunLoopTable = {
    {runLoopQuery, staticReference, staticReference},
    {registerEventHandler, unregisterEventHandler, registerTimer, unregisterTimer},
};

RunLoop gRunLoop{&kRunLoopTable};

// ---- Plug frame
// ----------------------------------------------------------------------------------------------

struct PlugFrame {
    const v3_plugin_frame_cpp* table;
};

// Itself for the base interface and IPlugFrame; the run loop for IRunLoop, as Linux editors expect.
v3_result V3_API frameQuery(void* self, const v3_tuid iid, void** object) {
    if (!object) {
        return kInvalidArgument;
    }
    if (sameId(iid, v3_funknown_iid) || sameId(iid, v3_plugin_frame_iid)) {
        *object = self;
        return kResultOk;
    }
    if (sameId(iid, v3_run_loop_iid)) {
        *object = runLoop();
        return kResultOk;
    }
    *object = nullptr;
    return kNoInterface;
}

v3_result V3_API resizeView(void*, v3_plugin_view** view, v3_view_rect* rect) {
    if (!rect) {
        return kInvalidArgument;
    }
    // In 64 bits: the difference of two 32-bit sides may not fit 32 bits.
    resizeEditorHost(std::int64_t{rect->right} - rect->left, std::int64_t{rect->bottom} - rect->top);
    if (view) {
        table<v3_plugin_view_cpp>(view)->view.on_size(view, rect);
    }
    return kResultOk;
}

const v3_plugin_frame_cpp kFrameTable = {
    {frameQuery, staticReference, staticReference},
    {resizeView},
};

PlugFrame gFrame{&kFrameTable};

} // namespace

v3_plugin_frame** plugFrame() {
    return reinterpret_cast<v3_plugin_frame**>(&gFrame);
}

v3_run_loop** runLoop() {
    return reinterpret_cast<v3_run_loop**>(&gRunLoop);
}

} // namespace morvanel::probebay::vst3
