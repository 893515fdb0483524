// probebay, the program the application starts for every test. A kind query of a VST3, CLAP or VST2 plug-in is
// answered here: the plug-in file is loaded, its entry called and its factory read, with no window system, no
// audio libraries and no event loop, since kind recognition runs this once for every unrecognised plug-in. Every
// other run is handed over, unchanged, to the full host beside this program ("probebay-full"), which replaces
// this process: the same process, arguments, descriptors and parent, so the application sees one program.

#include "CrashHandler.h"
#include "Formats.h"
#include "HostState.h"
#include "ParentWatch.h"
#include "ReportChannel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

using namespace morvanel::probebay;

namespace {

constexpr const char* kFullHost = "probebay-full";

// The full host's path: beside this program's own file.
std::string fullHostPath() {
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string_view folder = length > 0 ? std::string_view(self, static_cast<std::size_t>(length)) : "";
    folder = folder.substr(0, folder.rfind('/') == std::string_view::npos ? 0 : folder.rfind('/'));
    return std::string(folder) + "/" + kFullHost;
}

// Replaces this process by the full host with the same arguments. Nothing has been changed yet: no descriptor,
// no signal handler, no thread. Ends with a "FAIL" line only when the full host can't be started.
[[noreturn]] void handOver(char** argv) {
    const std::string path = fullHostPath();
    ::execv(path.c_str(), argv);
    const std::string line = "FAIL The test host can't start: " + path + ": " + std::strerror(errno) + "\n";
    [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, line.data(), line.size());
    ::_exit(1);
}

} // namespace

int main(int argc, char** argv) {
    // Decided before anything else is touched: only a well-formed kind query of a format answered here stays.
    if (argc < 4 || std::string_view(argv[1]) != "--kind" || !answersKindAlone(argv[2])) {
        handOver(argv);
    }
    const std::string format = argv[2];
    const std::string path = argv[3];

    // The same start as the full host's: the report channel is the original standard output, not inherited by
    // anything the plug-in starts; whatever the plug-in prints goes to standard error.
    gReport = openReportChannel();
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        const int nothing = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(nothing, STDOUT_FILENO);
        if (nothing > STDERR_FILENO) {
            ::close(nothing);
        }
    }
    gCheckOnly = true;
    gKindOnly = true;
    CrashHandler::install();
    ParentWatch::follow();
    try {
        answerKind(format, path);
    } catch (...) {
        CrashHandler::failWithCurrentException();
    }
    endProcess(0);
}
