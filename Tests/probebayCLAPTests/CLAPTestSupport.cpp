#include "CLAPTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace morvanel::probebay::test {

std::string testCLAP(const std::string& name) {
    return std::string(PROBE_PLUGIN_DIR) + "/" + name + ".clap";
}

std::map<std::string, std::string> offscreen() {
    return {{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", ""}, {"MVNL_LANGUAGE", "en"}};
}

XServer::XServer() {
    int ready[2];
    if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::pipe2(ready, O_CLOEXEC) != 0) {
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        const int out = ::dup(ready[1]); // without close-on-exec, for the server to write its display to
        const std::string fd = std::to_string(out);
        ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                "-nolisten", "tcp", nullptr);
        ::_exit(127);
    }
    ::close(ready[1]);
    std::string display;
    char c = 0;
    while (::read(ready[0], &c, 1) == 1 && c != '\n') {
        display += c;
    }
    ::close(ready[0]);
    if (!display.empty()) {
        display_ = ":" + display;
    }
}

XServer::~XServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::map<std::string, std::string> XServer::environment() const {
    return {
        {"DISPLAY", display_}, {"QT_QPA_PLATFORM", "xcb"}, {"MVNL_LANGUAGE", "en"}, {"WAYLAND_DISPLAY", ""}};
}

} // namespace morvanel::probebay::test
