#include "Morvanel/Views/Support/Throttle.h"

namespace morvanel {

Throttle::Throttle(std::chrono::milliseconds interval, std::function<void()> action, QObject* parent)
    : QObject(parent), action_(std::move(action)) {
    timer_.setSingleShot(true);
    timer_.setInterval(interval);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (pending_) run();
    });
}

void Throttle::request() {
    if (timer_.isActive()) {
        pending_ = true;
        return;
    }
    run();
}

void Throttle::flush() {
    if (pending_) run();
}

void Throttle::run() {
    pending_ = false;
    // The interval starts before the action, which may request again: that request waits for the interval.
    timer_.start();
    action_();
}

} // namespace morvanel
