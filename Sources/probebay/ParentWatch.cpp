#include "ParentWatch.h"
#include "ReportChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace morvanel::probebay {

namespace {

int openProcess(pid_t process) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, process, 0));
#else
    (void)process;
    errno = ENOSYS;
    return -1;
#endif
}

// Parent-watch thread: blocks until the parent ends, then ends the host. Only the parent's end counts: a wait
// that returns for any other reason (the descriptor closed under the host by a plug-in, or its number taken by
// another file, which a restarted wait then looks at) is no sign of it. The host has a new parent once the old
// one has ended, so that is checked before ending; otherwise the watch goes on without the descriptor.
[[noreturn]] void watch(int descriptor, pid_t parent) {
    if (descriptor >= 0) {
        pollfd entry{descriptor, POLLIN, 0};
        int ready = 0;
        while ((ready = ::poll(&entry, 1, -1)) < 0 && errno == EINTR) {
        }
        if (ready > 0 && (entry.revents & POLLIN) && !(entry.revents & POLLNVAL) && ::getppid() != parent) {
            endProcess(0);
        }
    }
    // Without a usable process descriptor: the parent has ended when the host has been handed to another one.
    while (::getppid() == parent) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    endProcess(0);
}

} // namespace

void ParentWatch::follow() {
    const pid_t parent = ::getppid();
    if (parent <= 1) {
        return;
    }
    const int descriptor = openProcess(parent);
    if (descriptor >= 0) {
        ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    }
    // The parent may have ended between getppid and opening it (and its number been reused).
    if (::getppid() != parent) {
        endProcess(0);
    }
    std::thread(watch, descriptor, parent).detach();
}

} // namespace morvanel::probebay
