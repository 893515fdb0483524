#include "CrashHandler.h"
#include "HostText.h"
#include "MorvanelCore/Support/ProbeLines.h"
#include "ReportChannel.h"

#include <csignal>
#include <exception>
#include <unistd.h>

namespace morvanel::probebay {

namespace {

// Any thread. Async-signal-safe: one write of a fixed buffer (never held for long by a full pipe), then an
// immediate exit.
void onCrash(int signal) {
    char line[16] = {};
    int length = 0;
    for (const char c : ProbeLines::kCrash) line[length++] = c;
    line[length++] = ' ';
    const int number = signal > 0 && signal < 100 ? signal : 0;
    if (number >= 10) {
        line[length++] = static_cast<char>('0' + number / 10);
    }
    line[length++] = static_cast<char>('0' + number % 10);
    line[length++] = '\n';
    writeReport(line, static_cast<std::size_t>(length));
    ::_exit(128 + signal);
}

void onException() {
    CrashHandler::failWithCurrentException();
}

// The alternate stack of the main thread, so a stack overflow there still reaches the handler.
alignas(16) char gSignalStack[64 * 1024];

} // namespace

void CrashHandler::install() {
    stack_t stack{};
    stack.ss_sp = gSignalStack;
    stack.ss_size = sizeof gSignalStack;
    stack.ss_flags = 0;
    ::sigaltstack(&stack, nullptr);

    for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGABRT, SIGFPE, SIGTRAP}) {
        struct sigaction action {};
        action.sa_handler = onCrash;
        action.sa_flags = SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
    std::set_terminate(onException);
    // A report line that can't be written is lost and the host carries on: a closed channel must not end it.
    ::signal(SIGPIPE, SIG_IGN);
}

void CrashHandler::failWithCurrentException() {
    std::string reason;
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            reason = error.what() ? error.what() : "";
        } catch (...) {
        }
    }
    if (reason.empty()) {
        reason = T("unknown");
    }
    fail(T("Plugin exception: %@", reason));
}

} // namespace morvanel::probebay
