// Kind recognition starts the test host once for every unrecognised plug-in, one after another, so its cost per
// file is what a user waits for. This times `probebay --kind` as whole processes against a bare loader built from
// the same plug-in headers (load the file, call its entry, read its factory, print the kinds), for a VST3 bundle,
// a CLAP file and a VST2 file, in pairs whose order alternates, and prints the median of the per-pair ratios. The
// full host ("probebay-full", which links the window system and the audio libraries) is timed alongside for
// comparison. Usage: KindQueryBenchmark [pairs] [vst3 path] [clap path] [vst2 path]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Run {
    double seconds = 0;
    std::string output;
    int status = -1;
};

// Starts `argv`, reads its standard output to the end and waits for it; standard error is discarded.
Run run(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    Run result;
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
    ::close(out[1]);
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<size_t>(got));
    ::waitpid(child, &result.status, 0);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(out[0]);
    posix_spawn_file_actions_destroy(&actions);
    return result;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

} // namespace

int main(int argc, char** argv) {
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"vst3", argc > 2 ? argv[2] : "/usr/lib/vst3/ZamComp.vst3"},
        {"clap", argc > 3 ? argv[3] : "/usr/lib/clap/ZamComp.clap"},
        {"vst2", argc > 4 ? argv[4] : "/usr/lib/vst/ZamComp-vst.so"},
    };
    std::printf(
        "| Format | Plug-in | probebay --kind (ms) | Bare loader (ms) | probebay / bare | Full host --kind (ms) |"
        " Full host / bare |\n|---|---|---:|---:|---:|---:|---:|\n");
    for (const auto& [format, path] : cases) {
        if (!exists(path)) {
            std::printf("| %s | %s | missing | | | | |\n", format.c_str(), path.c_str());
            continue;
        }
        const std::vector<std::string> host = {PROBEBAY_PATH, "--kind", format, path};
        const std::vector<std::string> full = {PROBEBAY_FULL_PATH, "--kind", format, path};
        const std::vector<std::string> bare = {BARE_LOADER_PATH, format, path};
        // The same answer from all three, once, which also warms the page cache.
        const Run first = run(host);
        if (first.status != 0 || first.output != run(bare).output || first.output != run(full).output) {
            std::fprintf(stderr, "%s: the answers differ or fail:\n%s", path.c_str(), first.output.c_str());
            return 1;
        }
        std::vector<double> hostTimes, bareTimes, fullTimes, ratios, fullRatios;
        for (int i = 0; i < pairs; ++i) {
            double h = 0, b = 0, f = 0;
            if (i % 2 == 0) {
                h = run(host).seconds;
                b = run(bare).seconds;
                f = run(full).seconds;
            } else {
                f = run(full).seconds;
                b = run(bare).seconds;
                h = run(host).seconds;
            }
            hostTimes.push_back(h);
            bareTimes.push_back(b);
            fullTimes.push_back(f);
            ratios.push_back(h / b);
            fullRatios.push_back(f / b);
        }
        const std::string name = path.substr(path.rfind('/') + 1);
        std::printf("| %s | %s | %.1f | %.1f | %.2f | %.1f | %.2f |\n", format.c_str(), name.c_str(),
                    median(hostTimes) * 1e3, median(bareTimes) * 1e3, median(ratios), median(fullTimes) * 1e3,
                    median(fullRatios));
        std::fflush(stdout);
    }
    return 0;
}
