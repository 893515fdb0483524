// Batch tests of the cleanup session through the real test client, with a fake host: a script that logs when it
// starts and ends, sleeps, and reports an opening plug-in (or a failure for a path holding "Broken"), or one that
// floods the window with reports.

#include "Morvanel/Model/Sessions/CleanupSession.h"

#include "TestSupport/FakeProbes.h"
#include "TestSupport/LibraryFixtures.h"

#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace morvanel {
namespace {

using namespace std::chrono_literals;
using test::file;
using test::product;

class CleanupBatchHostTest : public ::testing::Test {
protected:
    CleanupBatchHostTest()
        : library({}, [this](LibraryDependencies& d) {
              d.machine = [] { return CPUArch::x86_64; };
              d.hostPath = [this] { return host; };
          }) {
        log = (library.home() / "hosts.log").string();
        host = (library.home() / "host").string();
        test::writeFile(host,
                        "#!/bin/sh\n"
                        "echo \"start $$ $3 $(date +%s%N)\" >> '" +
                            log +
                            "'\n"
                            "sleep 0.4\n"
                            "echo \"end $$ $3 $(date +%s%N)\" >> '" +
                            log +
                            "'\n"
                            "case \"$3\" in *Broken*) echo 'FAIL It broke';; *) printf 'LOADED x\\nNOEDITOR\\n';; "
                            "esac\n");
        ::chmod(host.c_str(), 0755);
    }

    /// A product of `vendor` with a VST3 and an Audio Unit; keeping VST3, its VST3 is what a batch checks.
    static PluginProduct plugin(const std::string& vendor, const std::string& name) {
        return product(name, vendor,
                       {file("/" + vendor + "/" + name + ".vst3"),
                        file("/" + vendor + "/" + name + ".component", PluginFormat::audioUnit)});
    }

    std::unique_ptr<CleanupSession> review(std::vector<PluginProduct> products) {
        library.load(std::move(products));
        auto session = std::make_unique<CleanupSession>(library.store(), CleanupDependencies{});
        session->setKeptFormats({PluginFormat::vst3});
        session->review();
        return session;
    }

    struct Span {
        long long pid = 0;
        std::string path;
        long long start = 0, end = 0;
    };
    /// The hosts the log saw, by process id.
    std::map<long long, Span> spans() const {
        std::map<long long, Span> out;
        std::istringstream in(test::readFile(log));
        std::string what, path;
        long long pid, at;
        while (in >> what >> pid >> path >> at) {
            Span& span = out[pid];
            span.pid = pid;
            span.path = path;
            (what == "start" ? span.start : span.end) = at;
        }
        return out;
    }
    static std::string vendorOf(const std::string& path) { return path.substr(1, path.find('/', 1) - 1); }

    std::string log, host;
    test::TestLibrary library;
};

TEST_F(CleanupBatchHostTest, AtMostFourHostsAndNeverTwoOfOneVendor) {
    auto session = review({plugin("A", "A1"), plugin("A", "A2"), plugin("A", "A3"), plugin("B", "B1"),
                           plugin("B", "Broken"), plugin("C", "C1"), plugin("D", "D1"), plugin("E", "E1")});
    session->runBatch();
    ASSERT_TRUE(test::waitFor([&] { return !session->batch(); }, 60000));
    EXPECT_EQ(session->notice(), "Test finished on 8 plugins: 1 doesn't open, you'll find it at the top.");

    const auto logged = spans();
    ASSERT_EQ(logged.size(), 8u);
    std::size_t mostAtOnce = 0;
    for (const auto& [pid, span] : logged) {
        ASSERT_GT(span.end, span.start) << span.path;
        std::size_t atOnce = 0;
        for (const auto& [other, o] : logged) {
            if (o.start > span.start || span.start >= o.end) continue;
            ++atOnce;
            if (other != pid) {
                EXPECT_NE(vendorOf(o.path), vendorOf(span.path)) << span.path << " and " << o.path;
            }
        }
        mostAtOnce = std::max(mostAtOnce, atOnce);
    }
    EXPECT_LE(mostAtOnce, 4u);
    EXPECT_GE(mostAtOnce, 2u);
    EXPECT_EQ(library.store().probeResults().size(), 8u);
    EXPECT_EQ(session->candidates({CleanupCandidate::Verdict::keptFailedTest}).size(), 1u);
}

TEST_F(CleanupBatchHostTest, AStopDuringTheThirdOfFiveKeepsTwoResultsAndNoHost) {
    auto session =
        review({plugin("A", "P1"), plugin("A", "P2"), plugin("A", "P3"), plugin("A", "P4"), plugin("A", "P5")});
    session->runBatch();
    // One vendor, one lane: the third host starts once two products are done.
    ASSERT_TRUE(test::waitFor([&] { return session->batch() && session->batch()->done == 2 && spans().size() == 3; },
                              test::patienceMs));
    EXPECT_EQ(session->batch()->current, "P3 · VST3");
    session->stopBatch();
    EXPECT_TRUE(session->stopRequested());
    ASSERT_TRUE(test::waitFor([&] { return !session->batch(); }, test::patienceMs));
    EXPECT_EQ(session->notice(), "Test stopped: 2 of 5 tested.");
    EXPECT_EQ(library.store().probeResults().size(), 2u);
    EXPECT_TRUE(test::waitFor([&] { return library.store().probeStore().load().size() == 2; }));
    EXPECT_TRUE(library.store().runningChecks().empty());

    QTest::qWait(1000); // room for a fourth host that should not start
    const auto logged = spans();
    EXPECT_EQ(logged.size(), 3u); // no fourth product was started
    // A killed host is gone once its parent has collected it, which a loaded machine may take a moment to do.
    for (const auto& [pid, span] : logged)
        EXPECT_TRUE(test::waitFor([pid = pid] { return ::kill(static_cast<pid_t>(pid), 0) != 0; }))
            << span.path << " still runs";
}

TEST_F(CleanupBatchHostTest, TheUserStopsTheBatchWhileAnOpenPluginFloodsTheWindow) {
    // An interactive test whose plug-in opens its editor and then reports without end, beside a batch whose check
    // waits until it is killed.
    test::writeFile(host, "#!/bin/sh\n"
                          "case \"$1\" in --check) exec sleep 600;; esac\n"
                          "printf 'LOADED Flood\\nEDITOR 1 1\\n'\n"
                          "exec yes NOTE\n");
    auto session = review({plugin("A", "Batched")});
    LibraryStore& store = library.store();
    const PluginInstance flooding = file("/B/Flood.vst3");
    // The window's own work on each result the flood brings (the inspector, the table), so that the window takes
    // the reports more slowly than the host sends them.
    int shown = 0;
    QObject::connect(&store, &LibraryStore::probeResultsChanged, [&] {
        ++shown;
        std::this_thread::sleep_for(1ms);
    });
    store.probe(flooding);
    session->runBatch();

    // The user looks at the window from its event loop, as a click would reach it, and presses Stop once it shows
    // the plug-in open, a good many of its reports and the batch running: only a window that still turns while the
    // host floods gets there.
    bool pressed = false;
    QTimer user;
    user.setInterval(10);
    QObject::connect(&user, &QTimer::timeout, [&] {
        const auto phase = store.activeProbes().find(flooding.path);
        if (pressed || phase == store.activeProbes().end() || phase->second != ProbePhase::open || shown < 200 ||
            store.runningChecks().empty())
            return;
        pressed = true;
        session->stopBatch();
    });
    user.start();
    ASSERT_TRUE(test::waitFor([&] { return pressed || !store.activeProbes().count(flooding.path); }));
    ASSERT_TRUE(pressed) << "the window never turned while the plug-in flooded it";
    ASSERT_TRUE(test::waitFor([&] { return !session->batch(); }));
    EXPECT_EQ(session->notice(), "Test stopped: 0 of 1 tested.");

    // The flood itself is stopped too, with its own sentence.
    ASSERT_TRUE(test::waitFor([&] { return !store.activeProbes().count(flooding.path); }));
    ASSERT_TRUE(store.probeResults().count(flooding.path));
    EXPECT_EQ(store.probeResults().at(flooding.path).outcome, ProbeResult::Outcome::failed);
    EXPECT_EQ(store.probeResults().at(flooding.path).detail, "The test sent too many reports and was stopped");
}

} // namespace
} // namespace morvanel
