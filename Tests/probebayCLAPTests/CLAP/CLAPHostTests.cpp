// The host record's main-thread callbacks, asked for from other threads the way a plug-in's audio thread asks.

#include "CLAP/CLAPHost.h"
#include "HostState.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace morvanel::probebay {
namespace {

std::atomic<int> gCalls{0};
std::atomic<int> gCallsOffTheMainThread{0};
bool gAskAgainInside = false;

void CLAP_ABI onMainThread(const clap_plugin_t*) {
    ++gCalls;
    if (!isMainThread()) {
        ++gCallsOffTheMainThread;
    }
    if (gAskAgainInside) {
        gAskAgainInside = false;
        CLAPHost::record()->request_callback(CLAPHost::record());
    }
}

void spin(int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

TEST(CLAPHost, CallbackRequestsFromAnyThreadBecomeCallsOnTheMainThread) {
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "probebayCLAPTests";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
    const clap_host_t* host = CLAPHost::record();
    clap_plugin_t plugin{};
    plugin.on_main_thread = onMainThread;

    // Asked before the plug-in is handed to the host: answered once it is.
    host->request_callback(host);
    spin(50);
    EXPECT_EQ(gCalls, 0);
    CLAPHost::setPlugin(&plugin);
    spin(100);
    EXPECT_EQ(gCalls, 1);

    // Many requests from several threads before the main loop runs: one call, on the main thread.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([host] {
            for (int i = 0; i < 100; ++i) {
                host->request_callback(host);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    spin(100);
    EXPECT_EQ(gCalls, 2);
    EXPECT_EQ(gCallsOffTheMainThread, 0);

    // A request made inside on_main_thread gets a call of its own.
    gAskAgainInside = true;
    std::thread([host] { host->request_callback(host); }).join();
    spin(100);
    EXPECT_EQ(gCalls, 4);
    EXPECT_EQ(gCallsOffTheMainThread, 0);

    CLAPHost::setPlugin(nullptr);
    host->request_callback(host);
    spin(50);
    EXPECT_EQ(gCalls, 4) << "no plug-in, no call";
}

} // namespace
} // namespace morvanel::probebay
