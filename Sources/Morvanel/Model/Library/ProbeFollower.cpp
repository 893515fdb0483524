#include "Morvanel/Model/Library/ProbeFollower.h"

#include <QMetaObject>

#include <chrono>

namespace morvanel {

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
    handle.events().onReady([gate = follower->gate_] {
        std::lock_guard lock(gate->mutex);
        if (ProbeFollower* target = gate->target)
            QMetaObject::invokeMethod(
                target, [target] { target->drain(); }, Qt::QueuedConnection);
    });
}

void ProbeFollower::drain() {
    if (ended_) return;
    ProbeEventStream& events = handle_.events();
    // Ended before the draining means every event is in the queue now.
    const bool ended = events.ended();
    while (std::optional<ProbeEvent> event = events.next(std::chrono::milliseconds(0))) {
        if (onEvent_) onEvent_(*event);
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
