/*
 * Checks that an activity holds a sleep and idle lock from logind for as long as it lives. A
 * private message bus carries a fake login service on one connection and the activity on another,
 * so the real system is not touched. The fake keeps one end of a pipe, and the state of that end
 * shows whether the activity still holds the other.
 */
#include "Morvanel/Model/App/ProcessActivity.h"
#include "TestSupport/FakeLogin.h"
#include "TestSupport/TestSupport.h"

#include "MorvanelCore/Platform/ChildProcess.h"

#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace morvanel {

namespace {

/// Whether the other end of the fake's pipe is still open somewhere.
bool held(int kept) {
    // With a writer left, an empty non-blocking pipe gives EAGAIN; once the last writer closes,
    // read returns 0. The descriptor must be non-blocking, or this would hang.
    char byte;
    const ssize_t n = ::read(kept, &byte, 1);
    return n < 0 && errno == EAGAIN;
}

TEST(ProcessActivityTest, HoldsLogindsLockWhileTheActivityLasts) {
    ChildProcess::Options options;
    options.executable = "/usr/bin/dbus-daemon";
    options.arguments = {"--session", "--nofork", "--print-address"};
    options.output = ChildProcess::Stream::pipe();
    std::optional<ChildProcess> daemon = ChildProcess::start(options);
    if (!daemon) GTEST_SKIP() << "no dbus-daemon";
    // The daemon prints its address as one line, read byte by byte because waiting for the end of
    // output would last until the daemon exits.
    std::string address;
    char c;
    while (::read(daemon->output(), &c, 1) == 1 && c != '\n') address += c;
    ASSERT_FALSE(address.empty());

    QDBusConnection service = QDBusConnection::connectToBus(QString::fromStdString(address), "logind");
    QDBusConnection client = QDBusConnection::connectToBus(QString::fromStdString(address), "client");
    ASSERT_TRUE(service.isConnected() && client.isConnected());
    FakeLogin login;
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/login1", &login));
    ASSERT_TRUE(service.registerService("org.freedesktop.login1"));

    std::shared_ptr<void> activity = ProcessActivity::begin("Reading plugin types", client);
    ASSERT_TRUE(QTest::qWaitFor([&] { return login.kept >= 0; }, test::patienceMs));
    EXPECT_EQ(login.call[0], "idle:sleep");
    EXPECT_EQ(login.call[2], "Reading plugin types");
    EXPECT_EQ(login.call[3], "block");
    // The fake sets kept when it answers, before the client has handled the reply.
    QTest::qWait(200); // the answer reaches the activity
    EXPECT_TRUE(held(login.kept));
    activity.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !held(login.kept); }, test::patienceMs));

    // An activity that ends before logind answers lets the lock go as it arrives.
    ::close(std::exchange(login.kept, -1));
    // Dropped at once, before events are processed, so the reply finds no activity left.
    ProcessActivity::begin("Reading plugin types", client).reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return login.kept >= 0; }, test::patienceMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !held(login.kept); }, test::patienceMs));

    // Qt keeps named connections until they are removed by name.
    QDBusConnection::disconnectFromBus("logind");
    QDBusConnection::disconnectFromBus("client");
}

} // namespace
} // namespace morvanel
