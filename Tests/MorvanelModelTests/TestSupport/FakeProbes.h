#pragma once

// A stand-in for the test client: every run gives a handle whose events the test sends by hand, and which notes
// the launches, answers and stops it gets.

#include "Morvanel/Model/Library/LibraryDependencies.h"
#include "TestSupport/TestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace morvanel::test {

class FakeProbes {
public:
    /// One run: its launch and its handle's stream.
    struct Run {
        ProbeLaunch launch;
        std::optional<Date> fileDate;
        std::shared_ptr<ProbeEventStream> events;
        int resumes = 0;
        int stops = 0;

        void send(ProbeEvent event) const { events->yield(std::move(event)); }
        void end() const { events->end(); }
        /// `finished` with `result`, then the end.
        void finish(const ProbeResult& result) const {
            send(ProbeEvent::finished(result));
            end();
        }
        /// The plug-in path of the launch (its last argument).
        const std::string& path() const { return launch.arguments.back(); }
    };

    /// The runner to put in the store's dependencies; `onRun` (if set) is called with each new run's position.
    LibraryDependencies::ProbeRunner runner();

    std::vector<std::shared_ptr<Run>> runs;
    /// Paths of the runs in the order `resume` reached them.
    std::vector<std::string> resumed;
    std::function<void(size_t)> onRun;
};

/// A result of `outcome` with `sound` (and the file date `fileDate`).
ProbeResult result(ProbeResult::Outcome outcome, std::optional<ProbeResult::Sound> sound = std::nullopt,
                   std::optional<Date> fileDate = std::nullopt);
/// A kind answer with `kinds` (none: no kinds).
ProbeResult kindAnswer(std::optional<std::set<PluginKind>> kinds);

/// Lets queued calls on the main thread run until `done` holds; false when it did not within a few seconds.
bool waitFor(const std::function<bool()>& done, int milliseconds = patienceMs);
/// Lets whatever is queued on the main thread run.
void settle();

} // namespace morvanel::test
