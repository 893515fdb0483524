#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

namespace morvanel {

/// A stand-in for logind's manager: hands out one end of a pipe per inhibitor and keeps the other, so that a test
/// sees when the lock is let go.
class FakeLogin final : public QDBusVirtualObject {
public:
    QStringList call; ///< the arguments of the last "Inhibit"
    int kept = -1;    ///< the pipe's read end, non-blocking

    ~FakeLogin() override {
        if (kept >= 0) ::close(kept);
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != "Inhibit") return false;
        call.clear();
        for (const QVariant& argument : message.arguments()) call << argument.toString();
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return false;
        if (kept >= 0) ::close(kept);
        kept = ends[0];
        ::fcntl(kept, F_SETFL, O_NONBLOCK);
        const QDBusUnixFileDescriptor lock(ends[1]); // the answer carries a copy
        ::close(ends[1]);
        connection.send(message.createReply(QVariant::fromValue(lock)));
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
};

} // namespace morvanel
