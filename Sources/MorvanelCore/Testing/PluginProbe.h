#pragma once

#include "MorvanelCore/Support/Date.h"
#include "MorvanelCore/Testing/ProbeEvent.h"
#include "MorvanelCore/Testing/ProbeLaunch.h"

#include <memory>
#include <optional>

namespace morvanel {

/// A running test: its events, and the answer and stop of its host. Copies share the one test. Dropping every copy
/// neither stops the host nor ends the events: the test runs to its end on its own thread.
class ProbeHandle {
public:
    /// What `resume` and `stop` reach: the host's process, or whatever stands in for the test client.
    class Control {
    public:
        virtual ~Control() = default;
        virtual void resume() = 0;
        virtual void stop() = 0;
    };

    /// A handle over `events` whose answer and stop go to `control` (none: they do nothing). `PluginProbe::run`
    /// makes the real ones; callers that stand in for the test client make their own.
    ProbeHandle(std::shared_ptr<ProbeEventStream> events, std::shared_ptr<Control> control)
        : events_(std::move(events)), control_(std::move(control)) {}

    /// The events in the order the host reported them; the stream ends after `finished`, or without it after
    /// `stop()`.
    ProbeEventStream& events() const { return *events_; }

    /// Writes the answer line "GO" to the waiting host's standard input (a host that has gone is ignored) and starts
    /// the deadline again. Any thread, any time.
    void resume() const;

    /// Marks the test as stopped and kills the host if it still runs: no `finished` event follows, the stream ends.
    /// Any thread, any time; after the end, or a second time, it does nothing.
    void stop() const;

private:
    std::shared_ptr<ProbeEventStream> events_;
    std::shared_ptr<Control> control_;
};

/// Runs the test host for one plug-in file and turns its lines and its end into events and a result.
struct PluginProbe {
    /// The deadline of every run, in seconds.
    static constexpr double timeout = 60;

    /// Starts one host run for `launch`; returns at once and never fails: a host that cannot be started gives one
    /// `finished` event with a failed result. `fileDate` goes into every result. One thread of the run's own does
    /// all the reading, the deadline and the finish; the host gets the application's language in
    /// MVNL_LANGUAGE, its standard error goes to the null device.
    static ProbeHandle run(const ProbeLaunch& launch, std::optional<Date> fileDate, double timeout);
};

} // namespace morvanel
