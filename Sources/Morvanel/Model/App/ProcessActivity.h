#pragma once

#include <QDBusConnection>

#include <memory>
#include <string>

namespace morvanel {

/// Work the user started and waits for, during which the machine should not fall asleep: a logind inhibitor
/// ("idle:sleep", blocking) on the system bus where logind answers, else nothing.
struct ProcessActivity {
    /// Begins an activity with `reason`; it lasts until the last copy of the token is dropped. The request does
    /// not wait for the bus: a lock that arrives after the token is gone is let go at once. Main thread.
    static std::shared_ptr<void> begin(const std::string& reason);
    /// The same, asking logind on `bus`.
    static std::shared_ptr<void> begin(const std::string& reason, QDBusConnection bus);
};

} // namespace morvanel
