// Tests of single plug-in files from the library store: interactive tests, checks, their results and the hand-over
// to the audio setup. Everything here runs on the main thread; the test client's events reach it through a
// ProbeFollower, which drops them once the store has gone.

#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Model/Library/ProbeFollower.h"

#include <memory>
#include <utility>

namespace morvanel {

CPUArch LibraryStore::machine() const {
    return dependencies_.machine ? dependencies_.machine() : CPUArch::x86_64;
}

std::string LibraryStore::hostPath() const {
    return dependencies_.hostPath ? dependencies_.hostPath() : std::string();
}

void LibraryStore::setActiveProbe(const std::string& path, std::optional<ProbePhase> phase) {
    const auto found = activeProbes_.find(path);
    if (!phase) {
        if (found == activeProbes_.end()) return;
        activeProbes_.erase(found);
    } else if (found == activeProbes_.end()) {
        activeProbes_.emplace(path, *phase);
    } else if (found->second == *phase) {
        return;
    } else {
        found->second = *phase;
    }
    Q_EMIT activeProbesChanged();
}

std::optional<ProbeResult> LibraryStore::probeResult(const PluginInstance& instance) const {
    const auto found = probeResults_.find(instance.path);
    if (found == probeResults_.end() || !found->second.isCurrent(instance)) return std::nullopt;
    return found->second;
}

std::optional<LibraryStore::TestStart> LibraryStore::startTest(const PluginInstance& instance, bool checkOnly) {
    if (activeProbes_.count(instance.path)) return std::nullopt;
    const std::optional<ProbeLaunch> plan =
        ProbeLaunch::plan(instance, hostPath(), machine(), checkOnly, /*kindOnly*/ false, /*forcesRosetta*/ false);
    if (!plan || !dependencies_.probeRunner) return std::nullopt;
    setActiveProbe(instance.path, ProbePhase::opening);
    std::optional<ProbeResult> previous = probeResult(instance);
    ProbeHandle handle = dependencies_.probeRunner(*plan, instance.modified, PluginProbe::timeout);
    return TestStart{std::move(handle), std::move(previous)};
}

void LibraryStore::record(const ProbeResult& result, const std::string& path, std::optional<ProbeResult> saved) {
    if (saved && *saved != result)
        savedWhileOpen_[path] = std::move(*saved);
    else
        savedWhileOpen_.erase(path);
    const auto found = probeResults_.find(path);
    if (found == probeResults_.end() || found->second != result) {
        probeResults_[path] = result;
        Q_EMIT probeResultsChanged();
    }
    // A results file that cannot be written leaves the result in memory; the next write carries it too.
    probeWriter_->changed();
}

ProbeStore::Results LibraryStore::probesFile() const {
    ProbeStore::Results file = probeResults_;
    for (const auto& [openPath, form] : savedWhileOpen_)
        if (auto entry = file.find(openPath); entry != file.end()) entry->second = form;
    return file;
}

void LibraryStore::probe(const PluginInstance& instance) {
    std::optional<TestStart> start = startTest(instance, /*checkOnly*/ false);
    if (!start) return;
    const std::string path = instance.path;
    auto finished = std::make_shared<bool>(false);
    const ProbeHandle handle = start->handle;
    ProbeFollower::follow(
        this, handle,
        [this, path, handle, finished, previous = std::move(start->previous)](const ProbeEvent& event) {
            switch (event.kind) {
            case ProbeEvent::Kind::settled:
                record(*event.result, path, event.result->keepingSound(previous));
                setActiveProbe(path, ProbePhase::open);
                break;
            case ProbeEvent::Kind::finished:
                *finished = true;
                record(event.result->keepingSound(previous), path);
                probeWriter_->saveSoon();
                setActiveProbe(path, std::nullopt);
                break;
            case ProbeEvent::Kind::needsAudioSetup:
                waitingForAudio_.push_back(handle);
                Q_EMIT waitingForAudioChanged();
                setShowAudioSetup(true);
                if (dependencies_.activate) dependencies_.activate();
                break;
            }
        },
        [this, path, finished] {
            // Only a stopped test ends without its final result; its entry must not hold the file forever.
            if (*finished) return;
            savedWhileOpen_.erase(path);
            setActiveProbe(path, std::nullopt);
        });
}

void LibraryStore::check(const PluginInstance& instance, std::function<void()> done) {
    std::optional<TestStart> start = startTest(instance, /*checkOnly*/ true);
    if (!start) {
        if (done) done();
        return;
    }
    const std::string path = instance.path;
    runningChecks_.insert_or_assign(path, start->handle);
    Q_EMIT runningChecksChanged();
    ProbeFollower::follow(
        this, start->handle,
        [this, path, previous = std::move(start->previous)](const ProbeEvent& event) {
            // A check opens no window, plays nothing and never asks for the audio setup: only its end counts.
            if (event.kind == ProbeEvent::Kind::finished) record(event.result->keepingSound(previous), path);
        },
        [this, path, done = std::move(done)] {
            if (runningChecks_.erase(path)) Q_EMIT runningChecksChanged();
            // The last check of a batch ends its work: the results go to the file now.
            if (runningChecks_.empty()) probeWriter_->saveSoon();
            setActiveProbe(path, std::nullopt);
            if (done) done();
        });
}

void LibraryStore::stopCheck() {
    // Each stopped check removes its own entries when its events end.
    const std::map<std::string, ProbeHandle> checks = runningChecks_;
    for (const auto& [path, handle] : checks) handle.stop();
}

void LibraryStore::finishAudioSetup() {
    if (waitingForAudio_.empty()) return;
    const std::vector<ProbeHandle> waiting = std::exchange(waitingForAudio_, {});
    for (const ProbeHandle& handle : waiting) handle.resume();
    Q_EMIT waitingForAudioChanged();
}

} // namespace morvanel
