#include "VST3Fixtures.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace morvanel::probebay::test {

namespace {

// Xvfb picks a free display itself (-displayfd), so test processes can run in parallel.
struct XServer {
    pid_t pid = -1;
    std::string display;

    XServer() {
        int ready[2];
        if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::pipe2(ready, O_CLOEXEC) != 0) {
            return;
        }
        pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const int fd = ::dup(ready[1]); // without close-on-exec
            const std::string fdText = std::to_string(fd);
            ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", "1280x1024x24",
                    "-nolisten", "tcp", nullptr);
            ::_exit(127);
        }
        ::close(ready[1]);
        std::string number;
        char c = 0;
        while (::read(ready[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        ::close(ready[0]);
        if (!number.empty()) {
            display = ":" + number;
        }
    }

    ~XServer() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

} // namespace

std::string vst3Plugin(const std::string& name) {
    return std::string(VST3_PLUGIN_DIR) + "/" + name + ".vst3";
}

std::string testDisplay() {
    static XServer server;
    return server.display;
}

} // namespace morvanel::probebay::test
