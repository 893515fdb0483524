#include "MorvanelCore/Update/Relaunch.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <unistd.h>

extern char** environ;

namespace morvanel {

const char* Relaunch::macScript() {
    return "while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done\n"
           "/System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/Support/lsregister "
           "-f \"$2\"\n"
           "exec /usr/bin/open -n \"$2\"";
}

const char* Relaunch::script() {
    // `timeout` ends the read after 0.2 s with status 124 while the pipe is open; the read ends at once, with
    // status 0, when every writer has gone.
    return "while kill -0 \"$1\" 2>/dev/null && timeout 0.2 cat <&3 >/dev/null; [ $? -eq 124 ]; do :; done\n"
           ":\n"
           "exec \"$2/Contents/MacOS/Morvanel\"";
}

std::optional<std::string> Relaunch::start(pid_t pid, const std::string& bundlePath, const char* shellScript) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::string("can't make a pipe: ") + std::strerror(errno);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], 3); // dup2 leaves the copy open across exec
    // The shell starts with no blocked signals and every signal at its default, whatever this process set up
    // for itself (an ignored SIGPIPE, termination signals read through a descriptor).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const std::string pidText = std::to_string(pid);
    const char* argv[] = {"/bin/sh", "-c", shellScript, "sh", pidText.c_str(), bundlePath.c_str(), nullptr};
    pid_t child = 0;
    const int error = ::posix_spawn(&child, "/bin/sh", &actions, &attributes, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[0]);
    if (error != 0) {
        ::close(ends[1]);
        return std::strerror(error);
    }
    // ends[1] stays open, unnamed, for the rest of this process's life: its closing at exit is the signal.
    return std::nullopt;
}

} // namespace morvanel
