#include "TestXServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace morvanel::probebay::test {

namespace {

// Xvfb picks a free display itself (-displayfd), so test processes can run side by side. The server is stopped
// when the test process ends, and also dies with it when the process is killed.
struct XServer {
    pid_t pid = -1;
    std::string display;

    XServer() {
        int ready[2];
        if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::pipe2(ready, O_CLOEXEC) != 0) {
            return;
        }
        pid = ::fork();
        if (pid < 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const int fd = ::dup(ready[1]); // without close-on-exec
            const std::string fdText = std::to_string(fd);
            ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
                    "tcp", nullptr);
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

std::string testDisplay() {
    static XServer server;
    return server.display;
}

} // namespace morvanel::probebay::test
