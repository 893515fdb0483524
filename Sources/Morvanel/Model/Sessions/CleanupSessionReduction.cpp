// The cleanup's fourth goal: removing the Intel part of universal plug-ins whose ARM part opened, testing the
// reduced copies and putting back the originals of those that don't open.

#include "Morvanel/Model/Sessions/CleanupSession.h"

#include "Morvanel/Model/Inspector/InspectorTexts.h"
#include "Morvanel/Model/Sessions/EngineJob.h"
#include "Morvanel/Model/Text/Count.h"
#include "Morvanel/Model/Text/Texts.h"
#include "MorvanelCore/Catalogue/BundleInspector.h"
#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Removal/ArmThinner.h"
#include "MorvanelCore/Removal/HistoryStore.h"
#include "MorvanelCore/Testing/TestLanes.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace morvanel {

namespace {

// Both strings are compared as Unicode text, so case is ignored beyond ASCII too: the query "é"
// finds "É", though "e" does not. An empty query would match everything.
bool containsFolded(const std::string& text, const QString& query) {
    return QString::fromStdString(text).contains(query, Qt::CaseInsensitive);
}

/// The plug-in's date as a scan would read it now: the bundle, its Info.plist and its executable.
std::optional<Date> dateOnDisk(const PluginInstance& instance) {
    // A plug-in that is a single file has no Info.plist to read; the lookup of its executable then
    // gets none and works from the path and the format.
    const bool isBundle = FileProbe::isRealDirectory(instance.path);
    const auto info = isBundle ? BundleInspector::readInfoPlist(instance.path) : std::nullopt;
    const auto executable = BundleInspector::locateExecutable(instance.path, isBundle, info, instance.format);
    return BundleInspector::modificationDate(instance.path, isBundle, executable);
}

/// Whether the plug-in on disk is still the one the scan saw (and so the one that was tested): its date and the
/// scan's lie less than a second apart, as for a stored result.
bool unchangedSinceScan(const PluginInstance& instance) {
    ProbeResult now;
    now.fileDate = dateOnDisk(instance);
    return now.isCurrent(instance);
}

} // namespace

// ---- Fields ----

void CleanupSession::setChosenReductions(std::set<std::string> paths) {
    // An equal set emits nothing, so callers may rebuild the whole set and pass it on without
    // checking whether it changed. The field is assigned before the signal, so listeners already
    // read the new choice.
    if (chosenReductions_ == paths) return;
    chosenReductions_ = std::move(paths);
    Q_EMIT chosenReductionsChanged();
}

void CleanupSession::setReductionChosen(const std::string& path, bool on) {
    std::set<std::string> paths = chosenReductions_;
    if (on) {
        // Choosing is checked against the current list: a path that isn't listed, or whose ARM
        // part failed, is refused silently. Unchoosing needs no such check, so a path that has
        // left the list can still be dropped.
        const auto found = std::find_if(reductions_.begin(), reductions_.end(),
                                        [&path](const ArmReduction& r) { return r.instance.path == path; });
        if (found == reductions_.end() || found->verdict == ReductionVerdict::armFailed) return;
        paths.insert(path);
    } else {
        paths.erase(path);
    }
    setChosenReductions(std::move(paths));
}

// Carries the progress of a running reduction: reduce() sets it, advancePreparing() moves it
// forward and finishReduce() clears it on both of its ways out.
void CleanupSession::setPreparing(std::optional<Batch> preparing) {
    if (preparing_ == preparing) return;
    preparing_ = std::move(preparing);
    Q_EMIT preparingChanged();
}

void CleanupSession::setIsRestoring(bool restoring) {
    if (isRestoring_ == restoring) return;
    isRestoring_ = restoring;
    Q_EMIT isRestoringChanged();
}

// ---- The review ----

void CleanupSession::reviewReductions() {
    // Starts the review afresh: every candidate whose ARM part didn't fail is chosen, and whatever
    // was chosen before is replaced. refreshReductions() is the variant that keeps the user's
    // choice.
    std::vector<ArmReduction> list = ArmReductions::candidates(store_.products(), store_.probeResults(), machine_);
    std::set<std::string> chosen;
    std::vector<std::string> paths;
    for (const ArmReduction& reduction : list) {
        if (reduction.verdict != ReductionVerdict::armFailed) chosen.insert(reduction.instance.path);
        paths.push_back(reduction.instance.path);
    }
    // Compared before the move, which leaves `list` empty. The list is also stored before the
    // choice, so a listener to the choice's signal finds the paths in the list it belongs to.
    const bool listMoved = reductions_ != list;
    reductions_ = std::move(list);
    if (listMoved) Q_EMIT reductionsChanged();
    setChosenReductions(std::move(chosen));

    // Reading every file of every bundle takes a while: measured off the main thread, applied whole. A later
    // review measures again; whichever finishes last sets the map, and both measured the same files.
    runEngineJob(
        this,
        [paths = std::move(paths)] {
            std::map<std::string, int64_t> sizes;
            for (const std::string& path : paths) sizes.emplace(path, ArmThinner::intelBytes(path)); // first one wins
            return sizes;
        },
        [](CleanupSession& self, EngineOutcome<std::map<std::string, int64_t>> outcome) {
            // A failed measurement keeps the sizes already known, and equal sizes raise no signal.
            if (!outcome.result || self.intelBytes_ == *outcome.result) return;
            self.intelBytes_ = std::move(*outcome.result);
            Q_EMIT self.intelBytesChanged();
        });
}

void CleanupSession::refreshReductions() {
    std::vector<ArmReduction> list = ArmReductions::candidates(store_.products(), store_.probeResults(), machine_);
    // Starts from the present choice and only takes away: a plug-in whose ARM part has failed
    // since loses its tick, and new candidates stay unticked. Paths that are no longer listed may
    // remain in the set, but chosenToReduce() walks the list and so never picks them up.
    std::set<std::string> chosen = chosenReductions_;
    for (const ArmReduction& reduction : list)
        if (reduction.verdict == ReductionVerdict::armFailed) chosen.erase(reduction.instance.path);
    const bool listMoved = reductions_ != list;
    reductions_ = std::move(list);
    if (listMoved) Q_EMIT reductionsChanged();
    setChosenReductions(std::move(chosen));
}

// Gives positions in `reductions_`, in list order, of the rows with one of `verdicts` that the
// search leaves visible. They hold only until the list is replaced by the next review or refresh.
std::vector<std::size_t> CleanupSession::reductionIndices(const ReductionVerdicts& verdicts) const {
    const QString q = query();
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < reductions_.size(); ++i) {
        const ArmReduction& reduction = reductions_[i];
        if (!verdicts.count(reduction.verdict)) continue;
        // The name or the vendor is enough: the query "del" keeps a product called "Delay"
        // whatever its vendor. A row is dropped only when both miss.
        if (!q.isEmpty() && !containsFolded(reduction.product.name, q) && !containsFolded(reduction.product.vendor, q))
            continue;
        out.push_back(i);
    }
    return out;
}

std::vector<ArmReduction> CleanupSession::reductions(const ReductionVerdicts& verdicts) const {
    std::vector<ArmReduction> out;
    for (const std::size_t i : reductionIndices(verdicts)) out.push_back(reductions_[i]);
    return out;
}

void CleanupSession::selectReady() {
    // Adds to the choice instead of replacing it, and only rows the search shows: ticks on hidden
    // rows and on untested ones stay as they were.
    std::set<std::string> paths = chosenReductions_;
    for (const ArmReduction& reduction : reductions({ReductionVerdict::ready})) paths.insert(reduction.instance.path);
    setChosenReductions(std::move(paths));
}

void CleanupSession::selectUntested() {
    std::set<std::string> paths = chosenReductions_;
    for (const ArmReduction& reduction : reductions({ReductionVerdict::untested}))
        paths.insert(reduction.instance.path);
    setChosenReductions(std::move(paths));
}

void CleanupSession::deselectVisibleReductions() {
    std::set<std::string> paths = chosenReductions_;
    // Plug-ins whose ARM part failed are left out because they are never added to the choice. Rows
    // hidden by the search keep their ticks.
    for (const ArmReduction& reduction : reductions({ReductionVerdict::ready, ReductionVerdict::untested}))
        paths.erase(reduction.instance.path);
    setChosenReductions(std::move(paths));
}

std::vector<ArmReduction> CleanupSession::chosenToReduce() const {
    std::vector<ArmReduction> out;
    // Walks the whole list, not the filtered one, so a plug-in ticked and then hidden by a search
    // is still reduced. Only `ready` ones pass: untested plug-ins can be ticked too, but they have
    // to be tested before their Intel part may go.
    for (const ArmReduction& reduction : reductions_)
        if (reduction.verdict == ReductionVerdict::ready && chosenReductions_.count(reduction.instance.path))
            out.push_back(reduction);
    return out;
}

bool CleanupSession::reductionNeedsPassword() const {
    const auto chosen = chosenToReduce();
    return std::any_of(chosen.begin(), chosen.end(),
                       [this](const ArmReduction& r) { return adminPaths_.count(r.instance.path) > 0; });
}

std::vector<ArmReduction> CleanupSession::reductionsToTest() const {
    std::vector<ArmReduction> out;
    // Unlike chosenToReduce(), this goes through the search filter: with three untested plug-ins
    // ticked and one hidden by the query, two are tested.
    for (const ArmReduction& reduction : reductions({ReductionVerdict::untested}))
        if (chosenReductions_.count(reduction.instance.path)) out.push_back(reduction);
    return out;
}

// ---- Tests ----

void CleanupSession::testReductions() {
    std::vector<PluginInstance> instances;
    for (const ArmReduction& reduction : reductionsToTest()) instances.push_back(reduction.instance);
    runTests(std::move(instances));
}

void CleanupSession::runTests(std::vector<PluginInstance> instances) {
    if (instances.empty()) return;
    std::map<std::string, std::string> vendors;
    for (const PluginProduct& product : store_.products())
        for (const PluginInstance& instance : product.instances) vendors.emplace(instance.path, product.vendor);

    const int total = static_cast<int>(instances.size());
    QPointer<CleanupSession> self(this);
    startBatch(total, [self, instances = std::move(instances),
                       vendors = std::move(vendors)](std::function<void(std::string)> finish) mutable {
        // This copy has to be made before `instances` is moved into the lanes below; the summary
        // at the end needs the full list.
        auto tested = std::make_shared<std::vector<PluginInstance>>(instances);
        TestLanes::run<PluginInstance>(
            std::move(instances),
            [vendors = std::move(vendors)](const PluginInstance& instance) {
                // An instance that is no longer in the library gets an empty vendor.
                const auto found = vendors.find(instance.path);
                return found == vendors.end() ? std::string() : found->second;
            },
            TestLanes::limit, [self] { return !self || self->stopRequested(); },
            [self](const PluginInstance& instance, TestLanes::Done done) {
                // `done` is called on every path, even when the session is gone, because the lanes
                // wait for it before going on.
                if (!self) return done();
                self->check(instance, instance.fileName, [self, done = std::move(done)] {
                    // A check that ends after a stop was requested isn't counted, so the summary's
                    // "tested" figure covers only the checks finished before it.
                    if (self && !self->stopRequested()) self->countDone();
                    done();
                });
            },
            [self, tested, finish = std::move(finish)] {
                if (!self) return finish({});
                // The verdicts are refreshed and the summary is built before `finish`, since the
                // summary of a stopped test still reads the count from the running batch.
                self->refreshVerdicts();
                finish(self->testSummary(*tested).toStdString());
            });
    });
}

QString CleanupSession::testSummary(const std::vector<PluginInstance>& instances) const {
    const auto count = static_cast<long long>(instances.size());
    if (stopRequested()) return localized("Test stopped: %lld of %lld tested.", {batch() ? batch()->done : 0, count});
    // Only a result that still describes the file counts, and a run under Rosetta says nothing of the ARM part.
    long long failed = 0;
    for (const PluginInstance& instance : instances) {
        const auto result = store_.probeResult(instance);
        // With five plug-ins, one failed natively and one failed under Rosetta, `failed` is 1 and
        // the sentence for a single failure is used.
        if (result && result->outcome == ProbeResult::Outcome::failed && !result->usedRosetta) ++failed;
    }
    if (failed == 1) return localized("Test finished on %@: 1 doesn't open.", {Count::plugins(count)});
    if (failed > 1) return localized("Test finished on %@: %lld don't open.", {Count::plugins(count), failed});
    if (count == 1) return localized("Test finished: the plugin opens.");
    return localized("Test finished: all %lld plugins open.", {count});
}

// ---- The removal ----

UninstallEngine::ReduceProgress CleanupSession::progressHandler(QPointer<CleanupSession> session) {
    // The engine calls this on its worker thread, so each step is queued to the main thread, where
    // the session is looked at and changed. Once the session is gone the step is dropped.
    return [session](int64_t index, const std::string& name) {
        onMainThread(session, [index, name](CleanupSession& self) { self.advancePreparing(index, name); });
    };
}

void CleanupSession::advancePreparing(int64_t index, const std::string& name) {
    // Steps arrive through a queue, so one may come after the progress was cleared and is then
    // ignored. A lower position is ignored too, so the bar never runs backwards: at 3 done, 2 is
    // dropped while 3 still updates the name.
    if (!preparing_ || index < preparing_->done) return;
    setPreparing(
        Batch{preparing_->total, static_cast<int>(std::min<int64_t>(index, std::numeric_limits<int>::max())), name});
}

void CleanupSession::reduce(std::function<void()> completion) {
    // A second call during a run does nothing at all, and its `completion` is not called.
    if (phase_.is == Phase::Case::running) return;
    std::vector<PluginInstance> instances;
    for (const ArmReduction& reduction : chosenToReduce()) instances.push_back(reduction.instance);

    setPhase(Phase::running());
    setNotice(std::nullopt);
    // The total counts all the chosen plug-ins, including those the worker later skips as changed,
    // which is why the positions are mapped back below.
    setPreparing(Batch{static_cast<int>(instances.size()), 0, ""});

    // Without a factory the engine is null; the job then ends as a failure and the session returns
    // to the review.
    std::shared_ptr<UninstallEngine> engine =
        dependencies_.engine ? dependencies_.engine(store_.dependencies().context) : nullptr;
    const auto progress = progressHandler(this);
    runEngineJob(
        this, std::move(engine),
        [progress, title = historyTitle().toStdString(), instances = std::move(instances)](UninstallEngine& engine) {
            // A plug-in updated since the scan is not the build that was tested: it stays as it is. The engine
            // counts the rest; its positions are mapped back to the whole list's.
            std::vector<OperationFailure> changed;
            std::vector<std::string> paths;
            std::vector<int64_t> positions;
            for (size_t i = 0; i < instances.size(); ++i) {
                if (unchangedSinceScan(instances[i])) {
                    paths.push_back(instances[i].path);
                    // If the second of three plug-ins has changed, `paths` holds the first and
                    // third and `positions` is {0, 2}: the engine's position 1 is reported as 2.
                    positions.push_back(static_cast<int64_t>(i));
                } else {
                    changed.push_back({instances[i].path, localized("changed since it was tested").toStdString()});
                }
            }
            UninstallReport report =
                engine.reduce(title, paths, [&progress, &positions](int64_t index, const std::string& name) {
                    const bool known = index >= 0 && static_cast<size_t>(index) < positions.size();
                    progress(known ? positions[static_cast<size_t>(index)] : index, name);
                });
            report.failures.insert(report.failures.begin(), changed.begin(), changed.end());
            return report;
        },
        [completion = std::move(completion)](CleanupSession& self, EngineOutcome<UninstallReport> outcome) mutable {
            std::optional<std::string> failure;
            if (outcome.failure)
                failure = outcome.failure
                              ->sentence("Password cancelled: no plugin was changed.",
                                         "The operation failed and no plugin was changed. %@")
                              .toStdString();
            self.finishReduce(std::move(outcome.result), std::move(failure), std::move(completion));
        });
}

void CleanupSession::finishReduce(std::optional<UninstallReport> report, std::optional<std::string> failure,
                                  std::function<void()> completion) {
    // No report means the operation failed or was cancelled: the session goes back to the review
    // with the list and the choice untouched, so the user can try again.
    if (!report) {
        setPhase(Phase::reviewing());
        setPreparing(std::nullopt);
        setNotice(std::move(failure));
        if (completion) completion();
        return;
    }
    // The progress page stays until the library shows the reduced copies; a scan already running may have read
    // the folders before the swap, so wait for one that sees it.
    QPointer<CleanupSession> self(this);
    store_.scanAfterChange([self, report = std::move(*report), completion = std::move(completion)]() mutable {
        // If the session went away during the scan, `completion` is dropped with it.
        if (!self) return;
        self->setPhase(Phase::finished(std::move(report)));
        self->setPreparing(std::nullopt);
        if (completion) completion();
    });
}

// ---- The reduced copies ----

std::vector<PluginInstance> CleanupSession::reducedCopies(const UninstallReport& report) const {
    std::vector<PluginInstance> out;
    if (!report.record) return out;
    for (const TrashedItem& item : report.record->items) {
        // An original that was put back has no reduced copy in its place any more.
        if (item.restored) continue;
        bool found = false;
        for (const PluginProduct& product : store_.products()) {
            for (const PluginInstance& instance : product.instances) {
                if (instance.path != item.originalPath) continue;
                out.push_back(instance);
                found = true;
                break;
            }
            // Leaves the outer loop as well, so each item yields at most one instance even if two
            // products list its path. An item the library doesn't show yields none.
            if (found) break;
        }
    }
    return out;
}

std::vector<PluginInstance> CleanupSession::untestedCopies(const UninstallReport& report) const {
    std::vector<PluginInstance> out;
    for (const PluginInstance& instance : reducedCopies(report))
        if (testState(instance).is == TestState::Case::untested) out.push_back(instance);
    return out;
}

std::vector<PluginInstance> CleanupSession::failedCopies(const UninstallReport& report) const {
    std::vector<PluginInstance> out;
    for (const PluginInstance& instance : reducedCopies(report))
        if (testState(instance).is == TestState::Case::failed) out.push_back(instance);
    return out;
}

void CleanupSession::restoreFailedCopies(const UninstallReport& report, std::function<void()> completion) {
    // Unlike reduce(), a call that has nothing to do or comes during a restore still calls
    // `completion`.
    if (!report.record || isRestoring_) {
        if (completion) completion();
        return;
    }
    setIsRestoring(true);
    setNotice(std::nullopt);
    std::set<std::string> only;
    // Collected here, on the main thread, because it reads the library; the worker gets only the
    // paths, which limit the restore to the copies that failed their test.
    for (const PluginInstance& instance : failedCopies(report)) only.insert(instance.path);

    std::shared_ptr<UninstallEngine> engine =
        dependencies_.engine ? dependencies_.engine(store_.dependencies().context) : nullptr;
    runEngineJob(
        this, std::move(engine),
        [record = *report.record, only = std::move(only)](UninstallEngine& engine) {
            return engine.restore(record, only);
        },
        [report, completion = std::move(completion)](CleanupSession& self,
                                                     EngineOutcome<RestoreReport> outcome) mutable {
            // The reduction's own failures come first and stay in the new report: one plug-in
            // skipped as changed and two failed restores make three.
            std::vector<OperationFailure> failures = report.failures;
            if (outcome.result)
                failures.insert(failures.end(), outcome.result->failures.begin(), outcome.result->failures.end());
            std::optional<std::string> failure;
            if (outcome.failure) failure = restoreErrorOutcome(*outcome.failure).toStdString();
            self.finishRestore(report, std::move(failures), std::move(failure), std::move(completion));
        });
}

void CleanupSession::finishRestore(const UninstallReport& report, std::vector<OperationFailure> failures,
                                   std::optional<std::string> failure, std::function<void()> completion) {
    // Whatever the engine managed to record shows, even after a failure.
    HistoryRecord record = *report.record;
    for (const HistoryRecord& stored : HistoryStore(store_.dependencies().context).load())
        if (stored.id == record.id) {
            record = stored;
            break;
        }
    setNotice(std::move(failure));
    QPointer<CleanupSession> self(this);
    store_.scanAfterChange([self, record = std::move(record), failures = std::move(failures),
                            completion = std::move(completion)]() mutable {
        if (!self) return;
        // The new record replaces the old one in the finished phase, so reducedCopies() leaves out
        // the items it marks as restored. `isRestoring_` is cleared only now, after the scan,
        // which holds off a second restore until the library is up to date.
        self->setPhase(Phase::finished(UninstallReport{std::move(record), std::move(failures)}));
        self->setIsRestoring(false);
        if (completion) completion();
    });
}

} // namespace morvanel
