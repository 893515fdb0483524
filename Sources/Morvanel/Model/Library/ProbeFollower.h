#pragma once

#include "MorvanelCore/Testing/PluginProbe.h"

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

namespace morvanel {

/// Takes the events of one running test to the main thread, in the order the host reported them. It lives as a
/// child of its owner: when the owner goes, the follower goes with it and nothing of it is called any more.
class ProbeFollower final : public QObject {
public:
    using OnEvent = std::function<void(const ProbeEvent&)>;
    using OnEnd = std::function<void()>;

    /// Hands each event of `handle` to `onEvent` on the owner's thread, then calls `onEnd` once the stream has
    /// ended. Holds the handle until then. Main thread.
    static void follow(QObject* owner, ProbeHandle handle, OnEvent onEvent, OnEnd onEnd);

    ~ProbeFollower() override;

private:
    /// What the producing thread posts to: the follower while it lives, then nothing.
    struct Gate {
        std::mutex mutex;
        ProbeFollower* target = nullptr; // written on the main thread, read by the test's thread, under `mutex`
        bool posted = false;             // a drain waits in the event queue; under `mutex`
    };

    /// Queues one drain on the follower's thread, unless one waits there already or the follower has gone. Any
    /// thread.
    static void post(Gate& gate);

    ProbeFollower(QObject* owner, ProbeHandle handle, OnEvent onEvent, OnEnd onEnd);
    /// Takes one batch of the events that wait (those waiting at its start, for a few milliseconds at most) and
    /// comes back in the next turn of the event loop while more wait; after the end, calls `onEnd` and lets the
    /// follower go. Main thread.
    void drain();
    void close();

    ProbeHandle handle_;
    OnEvent onEvent_;
    OnEnd onEnd_;
    std::shared_ptr<Gate> gate_;
    bool ended_ = false;
};

} // namespace morvanel
