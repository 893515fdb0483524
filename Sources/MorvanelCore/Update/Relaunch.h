#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace morvanel {

/// The small shell script that starts the application again once the running process has ended. It gets the
/// old process's id as $1 and the bundle's path as $2.
struct Relaunch {
    /// The script in its three lines as the Mac runs it: wait for the process, register the bundle, open it.
    static const char* macScript();
    /// The script as it runs here. Line 1 waits while the process lives, and also ends its wait when the pipe
    /// on descriptor 3 closes, which happens when the old process exits even if its id lives on as a zombie or
    /// is taken by another process. Line 2 has nothing to register. Line 3 starts the bundle's own executable.
    static const char* script();

    /// Starts "/bin/sh -c <script> sh <pid> <bundlePath>" with the read end of a new pipe as its descriptor 3;
    /// this process keeps the write end (closed on exec) until it exits. Standard input, output and error are
    /// inherited. nullopt when the shell started, else the reason.
    static std::optional<std::string> start(pid_t pid, const std::string& bundlePath,
                                            const char* shellScript = script());
};

} // namespace morvanel
