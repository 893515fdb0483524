// Every thread of the host gets an alternate signal stack of its own, so that a stack overflow on any thread,
// also one the plug-in starts, still reaches the crash handler and ends in a "CRASH" line. A signal stack belongs
// to one thread: the main thread's is set up with the crash handler, and every later thread gets one here, made
// when it starts and given back when it ends.
//
// The executable exports `pthread_create`, which comes before the C library's in every lookup of the process, so
// the threads of the plug-in, of its libraries and of the host itself all start through it. Built into the
// executable only, never into the library the tests link.

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <new>

namespace {

using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// At least this much signal stack: the crash handler needs little, a fault in a deep call needs none extra.
constexpr std::size_t kMinSignalStackBytes = 64 * 1024;

struct Launch {
    void* (*start)(void*);
    void* argument;
};

// The calling thread's signal stack for its life; given back by the destructor, which also runs when the thread
// ends through pthread_exit or a cancellation (both unwind).
class SignalStack {
public:
    SignalStack() {
        const long wanted = ::sysconf(_SC_SIGSTKSZ);
        size_ = std::max<std::size_t>(kMinSignalStackBytes, wanted > 0 ? static_cast<std::size_t>(wanted) : 0);
        void* memory = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (memory == MAP_FAILED) {
            return; // the thread runs without one, as every thread did before
        }
        stack_t stack{};
        stack.ss_sp = memory;
        stack.ss_size = size_;
        if (::sigaltstack(&stack, nullptr) != 0) {
            ::munmap(memory, size_);
            return;
        }
        memory_ = memory;
    }
    ~SignalStack() {
        if (!memory_) {
            return;
        }
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(memory_, size_);
    }
    SignalStack(const SignalStack&) = delete;
    SignalStack& operator=(const SignalStack&) = delete;

private:
    void* memory_ = nullptr;
    std::size_t size_ = 0;
};

// First code of every new thread.
void* runWithSignalStack(void* argument) {
    const Launch launch = *static_cast<Launch*>(argument);
    delete static_cast<Launch*>(argument);
    const SignalStack stack;
    return launch.start(launch.argument);
}

CreateThread systemCreateThread() {
    static const auto create = reinterpret_cast<CreateThread>(::dlsym(RTLD_NEXT, "pthread_create"));
    return create;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int
pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
    const CreateThread create = systemCreateThread();
    if (!create) {
        return EAGAIN;
    }
    auto* launch = new (std::nothrow) Launch{start, argument};
    if (!launch) {
        return create(thread, attributes, start, argument);
    }
    const int result = create(thread, attributes, runWithSignalStack, launch);
    if (result != 0) {
        delete launch;
    }
    return result;
}
