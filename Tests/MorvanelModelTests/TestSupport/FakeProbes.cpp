/*
 * Gives the store's tests a probe runner that starts no process. The function from runner()
 * records a launch as a shared Run and returns a handle on the same event stream, so what a test
 * sends through the Run reaches the code that holds the handle. Resumes and stops travel the other
 * way, through the handle's control, and are counted on that Run.
 */
#include "TestSupport/FakeProbes.h"

#include <QCoreApplication>
#include <QTest>

namespace morvanel::test {
namespace {

struct FakeControl final : ProbeHandle::Control {
    FakeProbes* owner;
    // Weak, so a handle doesn't keep its Run alive: once the Run is gone, resume and stop do
    // nothing.
    std::weak_ptr<FakeProbes::Run> run;
    FakeControl(FakeProbes* o, std::weak_ptr<FakeProbes::Run> r) : owner(o), run(std::move(r)) {}
    void resume() override {
        if (auto r = run.lock()) {
            ++r->resumes;
            owner->resumed.push_back(r->path());
        }
    }
    void stop() override {
        // As the real client: no final event, the stream ends.
        if (auto r = run.lock()) {
            ++r->stops;
            r->events->end();
        }
    }
};

} // namespace

LibraryDependencies::ProbeRunner FakeProbes::runner() {
    return [this](const ProbeLaunch& launch, std::optional<Date> fileDate, double) {
        auto run = std::make_shared<Run>();
        run->launch = launch;
        run->fileDate = fileDate;
        run->events = std::make_shared<ProbeEventStream>();
        runs.push_back(run);
        // The run is already in the list, so the callback can look it up by the position it gets,
        // 0 for the first launch.
        if (onRun) onRun(runs.size() - 1);
        return ProbeHandle(run->events, std::make_shared<FakeControl>(this, run));
    };
}

ProbeResult result(ProbeResult::Outcome outcome, std::optional<ProbeResult::Sound> sound,
                   std::optional<Date> fileDate) {
    ProbeResult r;
    r.outcome = outcome;
    if (outcome == ProbeResult::Outcome::failed) r.detail = "Crashes while loading (SIGSEGV)";
    r.date = Dates::fromSeconds(1'700'000'000);
    r.fileDate = fileDate;
    r.sound = sound;
    return r;
}

ProbeResult kindAnswer(std::optional<std::set<PluginKind>> kinds) {
    // An empty set still counts as an answer and gives noEditor; only nullopt gives failed.
    ProbeResult r = result(kinds ? ProbeResult::Outcome::noEditor : ProbeResult::Outcome::failed);
    r.kinds = std::move(kinds);
    return r;
}

bool waitFor(const std::function<bool()>& done, int milliseconds) {
    return QTest::qWaitFor(done, milliseconds);
}

void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

} // namespace morvanel::test
