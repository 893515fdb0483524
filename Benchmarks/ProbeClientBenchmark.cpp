// What the test client costs on top of the test host: 200 kind queries of the project's test plug-ins and Debian's
// zam plug-ins, run through TestLanes and PluginProbe, against the same queries run with a bare fork and exec of the
// host that reads its output to the end and waits for it. Each way runs several rounds, interleaved; the table gives
// the median queries per second.
//
// A side-by-side run comes first, where every query is asked both ways in turn, so both meet the same load.
//
//   ProbeClientBenchmark [queries] [rounds]

#include "MorvanelCore/Testing/PluginProbe.h"
#include "MorvanelCore/Testing/TestLanes.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace morvanel;
namespace fs = std::filesystem;

namespace {

struct Query {
    std::string format; ///< the host's format word
    std::string path;
    std::string vendor;
};

/// Every plug-in file to ask, with its maker.
std::vector<Query> pluginFiles() {
    std::vector<Query> out;
    const auto add = [&](const fs::path& dir, const std::string& suffix, const std::string& format,
                         const std::string& vendor, const std::string& prefix) {
        std::error_code ec;
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.size() > suffix.size() && name.ends_with(suffix) && name.starts_with(prefix))
                found.push_back(entry.path().string());
        }
        std::sort(found.begin(), found.end());
        for (auto& path : found) out.push_back({format, std::move(path), vendor});
    };
    // The project's test plug-ins that answer a kind query by themselves.
    for (const char* name : {"vst2-instrument.so", "vst2-effect.so", "vst2-main-only.so"})
        out.push_back({"vst2", std::string(VST2_PLUGIN_DIR) + "/" + name, "Morvanel tests VST2"});
    for (const char* name : {"clap-kinds.clap", "clap-synth.clap", "clap-midi-synth.clap", "clap-mono.clap"})
        out.push_back({"clap", std::string(CLAP_PLUGIN_DIR) + "/" + name, "Morvanel tests CLAP"});
    for (const char* name : {"ProbeSine.vst3", "ProbeEffect.vst3", "ProbeTwoClasses.vst3"})
        out.push_back({"vst3", std::string(VST3_PLUGIN_DIR) + "/" + name, "Morvanel tests VST3"});
    // Debian's zam plug-ins, one maker.
    add("/usr/lib/clap", ".clap", "clap", "Zam", "Za");
    add("/usr/lib/vst", "-vst.so", "vst2", "Zam", "Za");
    add("/usr/lib/vst3", ".vst3", "vst3", "Zam", "Za");
    return out;
}

std::vector<Query> queries(size_t count) {
    const std::vector<Query> files = pluginFiles();
    std::vector<Query> out;
    for (size_t i = 0; i < count && !files.empty(); ++i) out.push_back(files[i % files.size()]);
    return out;
}

/// One query with nothing but fork, exec, a read to the end and a wait.
void bareQuery(const Query& q) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) std::abort();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(pipeEnds[1], 1);
        ::dup2(null, 2);
        const char* argv[] = {PROBEBAY_PATH, "--kind", q.format.c_str(), q.path.c_str(), nullptr};
        ::execv(PROBEBAY_PATH, const_cast<char**>(argv));
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    char buffer[4096];
    while (::read(pipeEnds[0], buffer, sizeof buffer) > 0) {
    }
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

/// The queries with bare fork and exec, `width` at a time from a shared list.
double bare(const std::vector<Query>& list, int width) {
    const auto start = std::chrono::steady_clock::now();
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < width; ++t) {
        threads.emplace_back([&] {
            for (size_t i; (i = next++) < list.size();) bareQuery(list[i]);
        });
    }
    for (auto& t : threads) t.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// The queries through TestLanes and PluginProbe; `vendorOf` groups them. Returns the seconds and counts the
/// answers that named a kind.
double client(const std::vector<Query>& list, int limit, bool byMaker, size_t& answered) {
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    std::atomic<size_t> kinds{0};
    std::vector<size_t> items(list.size());
    for (size_t i = 0; i < items.size(); ++i) items[i] = i;
    const auto start = std::chrono::steady_clock::now();
    TestLanes::run<size_t>(
        items, [&](const size_t& i) { return byMaker ? list[i].vendor : std::to_string(i); }, limit,
        [] { return false; },
        [&](const size_t& i, TestLanes::Done done) {
            const ProbeHandle handle =
                PluginProbe::run(ProbeLaunch{PROBEBAY_PATH, {"--kind", list[i].format, list[i].path}, false, true},
                                 std::nullopt, PluginProbe::timeout);
            handle.events().onReady([handle, done, &kinds] {
                while (const auto event = handle.events().next(std::chrono::milliseconds(0))) {
                    if (event->kind == ProbeEvent::Kind::finished && event->result->kinds) ++kinds;
                }
                if (!handle.events().ended()) return;
                handle.events().onReady({});
                done();
            });
        },
        [&] {
            std::lock_guard lock(mutex);
            finished = true;
            ended.notify_all();
        });
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return finished; });
    answered = kinds;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// The same queries both ways, side by side: each lane of TestLanes asks one query with a bare fork and exec and
/// then through PluginProbe, or the other way round for every second query, so both ways always meet the same
/// load on a shared machine. Returns the summed seconds of the bare queries and of the client's queries.
std::pair<double, double> paired(const std::vector<Query>& list, int limit) {
    using Clock = std::chrono::steady_clock;
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
    double bareSeconds = 0, clientSeconds = 0; // guarded by mutex
    std::vector<size_t> items(list.size());
    for (size_t i = 0; i < items.size(); ++i) items[i] = i;
    const auto bareTimed = [&](size_t i) {
        const auto start = Clock::now();
        bareQuery(list[i]);
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        std::lock_guard lock(mutex);
        bareSeconds += took;
    };
    TestLanes::run<size_t>(
        items, [](const size_t& i) { return std::to_string(i); }, limit, [] { return false; },
        [&](const size_t& i, TestLanes::Done done) {
            const bool bareFirst = i % 2 == 0;
            if (bareFirst) bareTimed(i);
            const auto start = Clock::now();
            const ProbeHandle handle =
                PluginProbe::run(ProbeLaunch{PROBEBAY_PATH, {"--kind", list[i].format, list[i].path}, false, true},
                                 std::nullopt, PluginProbe::timeout);
            handle.events().onReady([&, handle, done, i, start, bareFirst] {
                while (handle.events().next(std::chrono::milliseconds(0))) {
                }
                if (!handle.events().ended()) return;
                handle.events().onReady({});
                {
                    std::lock_guard lock(mutex);
                    clientSeconds += std::chrono::duration<double>(Clock::now() - start).count();
                }
                if (!bareFirst) bareTimed(i);
                done();
            });
        },
        [&] {
            std::lock_guard lock(mutex);
            finished = true;
            ended.notify_all();
        });
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return finished; });
    return {bareSeconds, clientSeconds};
}

/// Processor seconds of this process (and with `children`, of its waited-for children) so far.
double processorSeconds(bool children) {
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        if (who == RUSAGE_CHILDREN && !children) continue;
        rusage usage{};
        ::getrusage(who, &usage);
        total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

/// Wall-clock and processor seconds of the rounds of one way.
struct Timings {
    std::vector<double> wall, processor, own;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::vector<Query> list = queries(count);
    size_t zam = 0;
    for (const auto& q : pluginFiles()) zam += q.vendor == "Zam";
    std::printf("%zu queries over %zu plug-in files (%zu of them zam), %d rounds\n", list.size(), pluginFiles().size(),
                zam, rounds);

    // Side by side first: the overhead of the client on the same query under the same load.
    std::printf("\n| Side by side | Bare fork+exec (s) | TestLanes + PluginProbe (s) | Client against bare |\n"
                "|---|---:|---:|---:|\n");
    for (const int width : {1, TestLanes::limit}) {
        const auto [bareSeconds, clientSeconds] = paired(list, width);
        std::printf("| %d lane%s, %zu queries each way | %.2f | %.2f | %+.1f %% |\n", width, width == 1 ? "" : "s",
                    list.size(), bareSeconds, clientSeconds, (clientSeconds / bareSeconds - 1) * 100);
    }

    Timings bare1, bare4, lanes1, lanes4, lanesMakers;
    size_t answered = 0;
    const auto timed = [](Timings& into, const std::function<double()>& way) {
        const double before = processorSeconds(true), ownBefore = processorSeconds(false);
        into.wall.push_back(way());
        into.processor.push_back(processorSeconds(true) - before);
        into.own.push_back(processorSeconds(false) - ownBefore);
    };
    const std::vector<std::function<void()>> ways = {
        [&] { timed(bare1, [&] { return bare(list, 1); }); },
        [&] { timed(lanes1, [&] { return client(list, 1, false, answered); }); },
        [&] { timed(bare4, [&] { return bare(list, TestLanes::limit); }); },
        [&] { timed(lanes4, [&] { return client(list, TestLanes::limit, false, answered); }); },
        [&] { timed(lanesMakers, [&] { return client(list, TestLanes::limit, true, answered); }); },
    };
    // Each round starts with another way, so no way always runs first (on cold caches) or last.
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < ways.size(); ++i) ways[(i + static_cast<size_t>(round)) % ways.size()]();
    }
    const double n = static_cast<double>(list.size());
    const auto row = [&](const char* what, const Timings& t, const Timings& against) {
        const auto [low, high] = std::minmax_element(t.wall.begin(), t.wall.end());
        std::printf("| %s | %.1f | %.1f to %.1f | %+.1f %% | %.1f | %+.1f %% | %.2f |\n", what, n / median(t.wall),
                    n / *high, n / *low, (median(t.wall) / median(against.wall) - 1) * 100,
                    median(t.processor) / n * 1000, (median(t.processor) / median(against.processor) - 1) * 100,
                    median(t.own) / n * 1000);
    };
    std::printf("\nanswers with a kind: %zu of %zu\n\n", answered, list.size());
    std::printf("| Way | Queries/s (median) | Queries/s (rounds) | Time against bare | CPU ms per query | CPU against "
                "bare | Caller's own CPU ms per query |\n|---|---:|---:|---:|---:|---:|---:|\n");
    row("bare fork+exec, one after another", bare1, bare1);
    row("TestLanes + PluginProbe, one lane", lanes1, bare1);
    row("bare fork+exec, 4 at a time", bare4, bare4);
    row("TestLanes + PluginProbe, 4 lanes, each file its own maker", lanes4, bare4);
    row("TestLanes + PluginProbe, 4 lanes, grouped by maker", lanesMakers, bare1);
    return 0;
}
