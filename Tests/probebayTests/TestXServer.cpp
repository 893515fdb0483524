#include "TestXServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace morvanel::probebay::test {

namespace {

std::string startServer() {
    int ready[2];
    if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::pipe(ready) != 0) {
        return {};
    }
    const pid_t server = ::fork();
    if (server < 0) {
        return {};
    }
    if (server == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM); // the server ends with the test process
        ::close(ready[0]);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        const std::string fd = std::to_string(ready[1]);
        ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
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
    return number.empty() ? std::string() : ":" + number;
}

} // namespace

std::string testDisplay() {
    static const std::string display = startServer();
    return display;
}

} // namespace morvanel::probebay::test
