// Every function a plug-in calls here is a thin trampoline: check the thread and the state, then do one
// thing. The plug-in may call request_callback, request_resize, request_show and request_hide from any
// thread; everything else belongs to the main thread and is refused elsewhere.

#include "CLAP/CLAPHost.h"

#include "CLAP/CLAPPosixFdSupport.h"
#include "HostState.h"
#include "Window/EditorHost.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <clap/ext/gui.h>
#include <clap/ext/timer-support.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>

namespace morvanel::probebay {

namespace {

// Written once by the main thread after create_plugin; read by request_callback on any thread.
std::atomic<const clap_plugin_t*> gHostPlugin{nullptr};

// Main-thread callbacks. A plug-in may ask from any thread, its audio thread included, so asking neither locks
// nor allocates: it raises a flag and, when the flag was down, wakes the main loop through an event counter
// (a write of 8 bytes that never blocks). Requests made before the main loop has answered are answered by one
// call. The counter exists from start-up; the main loop watches it once the plug-in exists.
std::atomic<bool> gCallbackPending{false};
const int gCallbackWakeUp = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
QSocketNotifier* gCallbackNotifier = nullptr; // main thread

// A plug-in that registers timers or descriptors without end is cut off here.
constexpr std::size_t kMaxTimers = 256;
constexpr std::size_t kMaxWatchedDescriptors = 256;

// Runs `work` on the main thread's event loop; safe from any thread.
template <typename Work>
void onMainLoop(Work work) {
    if (auto* application = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
    }
}

// ---- Host record
// ----------------------------------------------------------------------------------------------

const void* CLAP_ABI getExtension(const clap_host_t*, const char* id) {
    return id ? CLAPHost::extension(id) : nullptr;
}

void CLAP_ABI requestRestart(const clap_host_t*) {}

void CLAP_ABI requestProcess(const clap_host_t*) {}

// Main thread, when the counter is readable. The flag goes down before the call, so a request the plug-in
// makes from inside on_main_thread gets a call of its own.
void answerCallbackRequest() {
    if (gCallbackWakeUp >= 0) {
        std::uint64_t requests = 0;
        [[maybe_unused]] const auto got = ::read(gCallbackWakeUp, &requests, sizeof requests);
    }
    gCallbackPending.store(false, std::memory_order_release);
    const clap_plugin_t* plugin = gHostPlugin.load(std::memory_order_acquire);
    if (plugin && plugin->on_main_thread) {
        plugin->on_main_thread(plugin);
    }
}

// Any thread: only asks the main loop for one call of the plug-in's on_main_thread. Without an event counter
// (the system gave none) the call is queued on the main loop instead.
void CLAP_ABI requestCallback(const clap_host_t*) {
    if (gCallbackPending.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    if (gCallbackWakeUp >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(gCallbackWakeUp, &one, sizeof one);
    } else {
        onMainLoop([] { answerCallbackRequest(); });
    }
}

const clap_host_t kHost{
    clap_version_t{1, 2, 10}, nullptr,        "Morvanel",      "Morvanel", "", "1.0", getExtension,
    requestRestart,           requestProcess, requestCallback,
};

// ---- GUI
// ------------------------------------------------------------------------------------------------------

void CLAP_ABI resizeHintsChanged(const clap_host_t*) {}

// Any thread: the window follows on the main thread; a size below 1 is ignored there. Always answers true.
bool CLAP_ABI requestResize(const clap_host_t*, uint32_t width, uint32_t height) {
    const std::int64_t w = width;
    const std::int64_t h = height;
    if (CLAPHost::onMainThread()) {
        resizeEditorHost(w, h);
    } else {
        onMainLoop([w, h] { resizeEditorHost(w, h); });
    }
    return true;
}

bool CLAP_ABI requestShow(const clap_host_t*) {
    return true;
}

bool CLAP_ABI requestHide(const clap_host_t*) {
    return true;
}

void CLAP_ABI guiClosed(const clap_host_t*, bool) {}

const clap_host_gui_t kHostGui{resizeHintsChanged, requestResize, requestShow, requestHide, guiClosed};

// ---- Timer support (main thread)
// -------------------------------------------------------------------------------

std::map<clap_id, QTimer*> gTimers;
clap_id gNextTimer = 0;

void fireTimer(clap_id id) {
    const clap_plugin_t* plugin = CLAPHost::plugin();
    if (!plugin || !plugin->get_extension || !gTimers.count(id)) {
        return;
    }
    const auto* timers =
        static_cast<const clap_plugin_timer_support_t*>(plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT));
    if (timers && timers->on_timer) {
        timers->on_timer(plugin, id);
    }
}

bool CLAP_ABI registerTimer(const clap_host_t*, uint32_t periodMs, clap_id* timerId) {
    if (!CLAPHost::onMainThread() || !timerId || gTimers.size() >= kMaxTimers || gNextTimer == CLAP_INVALID_ID) {
        return false;
    }
    const clap_id id = gNextTimer++;
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(static_cast<int>(std::clamp<uint32_t>(periodMs, 1, 60'000)));
    QObject::connect(timer, &QTimer::timeout, [id] { fireTimer(id); });
    gTimers[id] = timer;
    timer->start();
    *timerId = id;
    return true;
}

bool CLAP_ABI unregisterTimer(const clap_host_t*, clap_id timerId) {
    if (!CLAPHost::onMainThread()) {
        return false;
    }
    const auto found = gTimers.find(timerId);
    if (found == gTimers.end()) {
        return false;
    }
    // The plug-in may unregister from inside on_timer: the timer goes once its signal has returned.
    found->second->stop();
    found->second->deleteLater();
    gTimers.erase(found);
    return true;
}

const clap_host_timer_support_t kHostTimers{registerTimer, unregisterTimer};

// ---- File-descriptor support (main thread)
// ----------------------------------------------------------------------

struct Watch {
    std::unique_ptr<QSocketNotifier, void (*)(QSocketNotifier*)> notifiers[3]{
        {nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}};
};

std::map<int, Watch> gWatches;

void releaseNotifier(QSocketNotifier* notifier) {
    // The plug-in may change its watch from inside on_fd: the notifier goes once its signal has returned.
    notifier->setEnabled(false);
    notifier->deleteLater();
}

void fireDescriptor(int fd, clap_posix_fd_flags_t flag) {
    const clap_plugin_t* plugin = CLAPHost::plugin();
    if (!plugin || !plugin->get_extension) {
        return;
    }
    const auto* support =
        static_cast<const clap_plugin_posix_fd_support_t*>(plugin->get_extension(plugin, CLAP_EXT_POSIX_FD_SUPPORT));
    if (support && support->on_fd) {
        support->on_fd(plugin, fd, flag);
    }
}

Watch watchFor(int fd, clap_posix_fd_flags_t flags) {
    static constexpr struct {
        clap_posix_fd_flags_t flag;
        QSocketNotifier::Type type;
    } kKinds[3] = {{CLAP_POSIX_FD_READ, QSocketNotifier::Read},
                   {CLAP_POSIX_FD_WRITE, QSocketNotifier::Write},
                   {CLAP_POSIX_FD_ERROR, QSocketNotifier::Exception}};
    Watch watch;
    for (int k = 0; k < 3; ++k) {
        if (flags & kKinds[k].flag) {
            auto* notifier = new QSocketNotifier(fd, kKinds[k].type);
            const clap_posix_fd_flags_t flag = kKinds[k].flag;
            QObject::connect(notifier, &QSocketNotifier::activated, [fd, flag] { fireDescriptor(fd, flag); });
            watch.notifiers[k] = {notifier, releaseNotifier};
        }
    }
    return watch;
}

constexpr clap_posix_fd_flags_t kKnownFdFlags = CLAP_POSIX_FD_READ | CLAP_POSIX_FD_WRITE | CLAP_POSIX_FD_ERROR;

bool CLAP_ABI registerFd(const clap_host_t*, int fd, clap_posix_fd_flags_t flags) {
    if (!CLAPHost::onMainThread() || fd < 0 || (flags & ~kKnownFdFlags) || gWatches.count(fd) ||
        gWatches.size() >= kMaxWatchedDescriptors) {
        return false;
    }
    gWatches.emplace(fd, watchFor(fd, flags));
    return true;
}

bool CLAP_ABI modifyFd(const clap_host_t*, int fd, clap_posix_fd_flags_t flags) {
    if (!CLAPHost::onMainThread() || (flags & ~kKnownFdFlags)) {
        return false;
    }
    const auto found = gWatches.find(fd);
    if (found == gWatches.end()) {
        return false;
    }
    found->second = watchFor(fd, flags);
    return true;
}

bool CLAP_ABI unregisterFd(const clap_host_t*, int fd) {
    if (!CLAPHost::onMainThread()) {
        return false;
    }
    return gWatches.erase(fd) == 1;
}

const clap_host_posix_fd_support_t kHostDescriptors{registerFd, modifyFd, unregisterFd};

} // namespace

const clap_host_t* CLAPHost::record() {
    return &kHost;
}

void CLAPHost::setPlugin(const clap_plugin_t* plugin) {
    gHostPlugin.store(plugin, std::memory_order_release);
    // Requests made while the plug-in was being created are waiting in the counter and are answered now.
    if (!gCallbackNotifier && gCallbackWakeUp >= 0 && QCoreApplication::instance()) {
        gCallbackNotifier = new QSocketNotifier(gCallbackWakeUp, QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(gCallbackNotifier, &QSocketNotifier::activated, [] { answerCallbackRequest(); });
    }
}

const clap_plugin_t* CLAPHost::plugin() {
    return gHostPlugin.load(std::memory_order_acquire);
}

bool CLAPHost::onMainThread() {
    return isMainThread();
}

const void* CLAPHost::extension(const char* id) {
    if (std::strcmp(id, CLAP_EXT_GUI) == 0) {
        return &kHostGui;
    }
    if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) {
        return &kHostTimers;
    }
    if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) {
        return &kHostDescriptors;
    }
    return nullptr;
}

} // namespace morvanel::probebay
