#include "MorvanelCore/Platform/Subprocess.h"

#include "MorvanelCore/Support/Unicode.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace morvanel {
namespace {

/// Closes a descriptor once, retrying nothing (close must not be retried on Linux).
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.emplace_back(text, start, end - start);
        start = end + 1;
    }
    return out;
}

} // namespace

std::vector<std::string> Subprocess::lines(const std::string& executable, const std::vector<std::string>& arguments) {
    // Both ends close on exec so that programs started at the same time by other threads never hold our write
    // end open (which would keep our read below from seeing the end of the output).
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    int readEnd = fds[0];
    int writeEnd = fds[1];

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        closeFd(readEnd);
        closeFd(writeEnd);
        return {};
    }
    bool prepared = posix_spawn_file_actions_adddup2(&actions, writeEnd, STDOUT_FILENO) == 0 &&
                    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0;

    std::vector<std::string> storage;
    storage.reserve(arguments.size() + 1);
    storage.push_back(executable);
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const bool started =
        prepared && ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    closeFd(writeEnd);
    if (!started) {
        closeFd(readEnd);
        return {};
    }

    std::string output;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            break;
        }
    }
    closeFd(readEnd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return splitLines(Unicode::lossyUTF8(output));
}

} // namespace morvanel
