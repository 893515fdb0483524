#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace morvanel {

/// Runs an action on request, at most once per interval: the first request after a quiet interval runs it at
/// once, the requests within an interval are folded into one run at the interval's end. A page that follows a
/// flood of changes (the results of a batch test) stays responsive while showing them a few times a second.
class Throttle : public QObject {
public:
    Throttle(std::chrono::milliseconds interval, std::function<void()> action, QObject* parent = nullptr);

    void request();
    /// Runs a folded request now, if there is one.
    void flush();
    /// Whether a request waits for the interval's end.
    bool pending() const { return pending_; }

private:
    void run();

    std::function<void()> action_;
    QTimer timer_;
    bool pending_ = false;
};

} // namespace morvanel
