// A VST2-shaped test plug-in. Its entry point's name, the flags of its effect record and the way it misbehaves
// are chosen when it is built (PROBE_ENTRY, PROBE_FLAGS, PROBE_BEHAVIOUR), one library per case.

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#define BEHAVE_NORMAL 0
#define BEHAVE_NULL 1
#define BEHAVE_BAD_MAGIC 2
#define BEHAVE_SIGNAL 3 // raises the signal named by PROBE_SIGNAL
#define BEHAVE_NULL_WRITE 4
#define BEHAVE_OVERFLOW 5  // runs out of stack
#define BEHAVE_THROW 6     // std::runtime_error with the text of PROBE_REASON
#define BEHAVE_THROW_INT 7 // an exception without a reason
#define BEHAVE_THROW_THREAD 8
#define BEHAVE_HANG 9             // touches the file PROBE_MARKER, then sleeps
#define BEHAVE_CHATTY 10          // prints to standard output and tries inherited descriptors
#define BEHAVE_ASKS 11            // instrument only when the host answers version 2400 and 0 to anything else
#define BEHAVE_EXIT 12            // exit(3); its static object's destructor would touch the file PROBE_MARKER
#define BEHAVE_CLOSE_WATCH 13     // closes a descriptor it does not own (the host's process descriptor of its parent)
#define BEHAVE_THREAD_OVERFLOW 14 // runs out of stack on a thread of its own

namespace {

using HostCallback = std::intptr_t (*)(void*, std::int32_t, std::int32_t, std::intptr_t, void*, float);

struct Record {
    std::int32_t magic;
    char gap[52];
    std::int32_t flags;
    char rest[128];
};
static_assert(offsetof(Record, flags) == 56);

Record gRecord{};

// A static object of the plug-in: its destructor is plug-in clean-up, which the host never lets run.
struct CleanUp {
    ~CleanUp() {
        if (PROBE_BEHAVIOUR == BEHAVE_EXIT) {
            if (const char* marker = std::getenv("PROBE_MARKER")) {
                if (FILE* file = std::fopen(marker, "w")) {
                    std::fclose(file);
                }
            }
        }
    }
} gCleanUp;

#pragma GCC diagnostic ignored "-Winfinite-recursion"
volatile int gDepth = 0;
int deeper(int n) {
    volatile char pad[4096];
    pad[0] = static_cast<char>(n);
    gDepth = gDepth + 1;
    return deeper(n + 1) + pad[0];
}

// A double close, as careless code does it: the second close hits whatever now holds the number, here the host's
// process descriptor of its parent. Then the process is stopped and continued, as a debugger or job control does,
// which makes every thread's interrupted wait start again with the descriptors as they are now.
void closeForeignDescriptor() {
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(folder)) {
            char link[64] = {};
            const std::string path = std::string("/proc/self/fd/") + entry->d_name;
            if (::readlink(path.c_str(), link, sizeof link - 1) > 0 && std::string(link) == "anon_inode:[pidfd]") {
                ::close(std::atoi(entry->d_name));
                break;
            }
        }
        ::closedir(folder);
    }
    const pid_t self = ::getpid();
    const pid_t waker = ::fork();
    if (waker == 0) {
        ::usleep(200000);
        ::kill(self, SIGCONT);
        ::_exit(0);
    }
    std::raise(SIGSTOP);
    ::waitpid(waker, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // time for the host to (wrongly) give up
}

void* entry(HostCallback host) {
    gRecord.magic = 0x56737450;
    gRecord.flags = PROBE_FLAGS;
    switch (PROBE_BEHAVIOUR) {
    case BEHAVE_NULL: return nullptr;
    case BEHAVE_BAD_MAGIC: gRecord.magic = 0x50747356; break;
    case BEHAVE_SIGNAL: std::raise(std::atoi(std::getenv("PROBE_SIGNAL"))); break;
    case BEHAVE_NULL_WRITE: *static_cast<volatile int*>(nullptr) = 1; break;
    case BEHAVE_OVERFLOW: deeper(0); break;
    case BEHAVE_THROW: throw std::runtime_error(std::getenv("PROBE_REASON") ? std::getenv("PROBE_REASON") : "");
    case BEHAVE_THROW_INT: throw 42;
    case BEHAVE_THROW_THREAD: std::thread([] { throw std::runtime_error("thrown on a worker"); }).join(); break;
    case BEHAVE_HANG:
        if (const char* marker = std::getenv("PROBE_MARKER")) {
            if (FILE* file = std::fopen(marker, "w")) {
                std::fclose(file);
            }
        }
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    case BEHAVE_CHATTY: {
        std::printf("KIND instrument\n");
        std::fflush(stdout);
        [[maybe_unused]] const int ignored =
            std::system("for fd in 3 4 5 6 7 8 9; do echo KIND instrument >&$fd; done 2>/dev/null");
        break;
    }
    case BEHAVE_ASKS:
        gRecord.flags = (host(&gRecord, 1, 0, 0, nullptr, 0) == 2400 && host(&gRecord, 23, 0, 0, nullptr, 0) == 0 &&
                         host(&gRecord, 2, 5, 7, nullptr, 1.0f) == 0)
                            ? 0x131
                            : 0x031;
        break;
    case BEHAVE_EXIT: std::exit(3);
    case BEHAVE_CLOSE_WATCH: closeForeignDescriptor(); break;
    case BEHAVE_THREAD_OVERFLOW: std::thread([] { deeper(0); }).join(); break;
    default: break;
    }
    return &gRecord;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void* probeEntry(HostCallback host) __asm__(PROBE_ENTRY);
extern "C" void* probeEntry(HostCallback host) {
    return entry(host);
}
