#include "Morvanel/Model/Library/ProbeFollower.h"

#include <QMetaObject>

#include <chrono>

namespace morvanel {
namespace {

/// How long one batch of events may hold the main thread.
constexpr std::chrono::milliseconds kBatchTime{4};

} // namespace

ProbeFollower::ProbeFollower(QObject* owner, ProbeHandle handle, OnEvent onEvent, OnEnd onEnd)
    : QObject(owner), handle_(std::move(handle)), onEvent_(std::move(onEvent)), onEnd_(std::move(onEnd)),
      gate_(std::make_shared<Gate>()) {
    gate_->target = this;
}

ProbeFollower::~ProbeFollower() {
    close();
}

void ProbeFollower::follow(QObject* owner, ProbeHandle handle, OnEvent onEvent, OnEnd onEnd) {
    auto* follower = new ProbeFollower(owner, handle, std::move(onEvent), std::move(onEnd));
    // Called on the test's thread. The post happens under the gate's lock, and the follower closes the gate before
    // it goes, so nothing is ever posted to a follower that is being destroyed; posts still waiting then are
    // dropped with it.
    handle.events().onReady([gate = follower->gate_] { post(*gate); });
}

void ProbeFollower::post(Gate& gate) {
    std::lock_guard lock(gate.mutex);
    if (!gate.target || gate.posted) return;
    gate.posted = true;
    ProbeFollower* target = gate.target;
    QMetaObject::invokeMethod(
        target, [target] { target->drain(); }, Qt::QueuedConnection);
}

void ProbeFollower::drain() {
    {
        std::lock_guard lock(gate_->mutex);
        gate_->posted = false;
    }
    if (ended_) return;
    ProbeEventStream& events = handle_.events();
    // Ended before the draining means every event is in the queue now.
    const bool ended = events.ended();
    // One batch per turn of the event loop: the events that wait now, or what fits in a few milliseconds, so that
    // a host that reports faster than they are handled leaves room for painting, input and the user's Stop.
    const auto until = std::chrono::steady_clock::now() + kBatchTime;
    for (size_t left = events.waiting(); left > 0; --left) {
        std::optional<ProbeEvent> event = events.next(std::chrono::milliseconds(0));
        if (!event) break;
        if (onEvent_) onEvent_(*event);
        if (std::chrono::steady_clock::now() >= until) break;
    }
    if (events.waiting() > 0) {
        // The host added more while this batch ran, or the batch stopped short: the rest goes in the next turn.
        // Only the first event after an empty queue wakes the follower, so it must wake itself now.
        post(*gate_);
        return;
    }
    if (!ended) return;
    ended_ = true;
    close();
    if (onEnd_) onEnd_();
    deleteLater();
}

void ProbeFollower::close() {
    {
        std::lock_guard lock(gate_->mutex);
        gate_->target = nullptr;
    }
    handle_.events().onReady({});
}

} // namespace morvanel
