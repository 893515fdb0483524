#pragma once

namespace morvanel::probebay {

/// The host's last words when the plug-in goes wrong.
class CrashHandler {
public:
    /// Catches SIGSEGV, SIGBUS, SIGILL, SIGABRT, SIGFPE and SIGTRAP on an alternate stack ("CRASH <signal>",
    /// exit 128 + signal), and uncaught C++ exceptions ("FAIL Plugin exception: <reason>", exit 1). Writes to a
    /// closed report channel fail quietly instead of raising SIGPIPE.
    static void install();
    /// Reports the exception in flight (inside a catch block or the terminate handler) and ends with `fail`.
    [[noreturn]] static void failWithCurrentException();
};

} // namespace morvanel::probebay
