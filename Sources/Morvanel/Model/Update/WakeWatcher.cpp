/*
 * Turns a system bus signal into a plain callback: the constructor subscribes the slot, and the
 * slot runs the stored action.
 */
#include "Morvanel/Model/Update/WakeWatcher.h"

#include <QDBusConnection>

namespace morvanel {

WakeWatcher::WakeWatcher(std::function<void()> action, QObject* parent) : QObject(parent), action_(std::move(action)) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return;
    listening_ = bus.connect("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                             "PrepareForSleep", this, SLOT(prepareForSleep(bool)));
}

// The signal comes with true before sleep and false after waking; only the latter counts.
void WakeWatcher::prepareForSleep(bool sleeping) {
    if (!sleeping && action_) action_();
}

} // namespace morvanel
