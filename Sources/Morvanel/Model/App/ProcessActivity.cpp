#include "Morvanel/Model/App/ProcessActivity.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QObject>

namespace morvanel {
namespace {

/// One inhibitor: the descriptor logind hands out, held while the activity lasts; closing it ends the inhibition.
struct Inhibition {
    QDBusUnixFileDescriptor lock;
};

} // namespace

std::shared_ptr<void> ProcessActivity::begin(const std::string& reason) {
    return begin(reason, QDBusConnection::systemBus());
}

std::shared_ptr<void> ProcessActivity::begin(const std::string& reason, QDBusConnection bus) {
    auto inhibition = std::make_shared<Inhibition>();
    if (!bus.isConnected()) return inhibition;
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                                       "org.freedesktop.login1.Manager", "Inhibit");
    call << QStringLiteral("idle:sleep") << QCoreApplication::applicationName() << QString::fromStdString(reason)
         << QStringLiteral("block");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    std::weak_ptr<Inhibition> weak = inhibition;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [weak](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        // The reply's descriptor is closed with it unless the activity still runs and keeps a copy.
        if (auto held = weak.lock(); held && reply.isValid()) held->lock = reply.value();
        w->deleteLater();
    });
    return inhibition;
}

} // namespace morvanel
