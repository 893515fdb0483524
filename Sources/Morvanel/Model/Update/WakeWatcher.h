#pragma once

#include <QObject>

#include <functional>

namespace morvanel {

/// Calls an action whenever the system wakes from sleep: logind's "PrepareForSleep" signal with false, on the
/// system bus. Where there is no system bus it never calls.
class WakeWatcher final : public QObject {
    Q_OBJECT

public:
    WakeWatcher(std::function<void()> action, QObject* parent);
    /// Whether the signal is subscribed.
    bool listening() const { return listening_; }

private Q_SLOTS:
    void prepareForSleep(bool sleeping);

private:
    std::function<void()> action_;
    bool listening_ = false;
};

} // namespace morvanel
