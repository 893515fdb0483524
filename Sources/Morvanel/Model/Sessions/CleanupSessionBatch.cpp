// Batch tests of the cleanup session and the verdicts that follow the test results: the test state of one file,
// the products a batch tests, the vendor lanes, the labels of the files under test, the closing sentence and the
// refresh of verdicts and choices. Everything runs on the main thread; the lanes go on from the store's check
// completions, which arrive there too.

#include "Morvanel/Model/Sessions/CleanupSession.h"

#include "Morvanel/Model/Text/Count.h"
#include "Morvanel/Model/Text/Texts.h"
#include "MorvanelCore/Testing/TestLanes.h"
#include "MorvanelCore/Testing/Testability.h"

#include <QPointer>

#include <algorithm>
#include <map>
#include <utility>

namespace morvanel {

namespace {

// An empty list gives an empty string, which clears the `current` text of the batch once no file
// is under test.
std::string joined(const std::vector<std::string>& labels) {
    std::string out;
    for (const auto& label : labels) {
        if (!out.empty()) out += ", ";
        out += label;
    }
    return out;
}

} // namespace

// ---- Fields ----

void CleanupSession::setBatch(std::optional<Batch> batch) {
    // An equal value emits nothing, so callers may pass a rebuilt `Batch` freely; observers hear
    // only of real changes in the counts or the labels.
    if (batch_ == batch) return;
    batch_ = std::move(batch);
    Q_EMIT batchChanged();
}

void CleanupSession::setStopRequested(bool stop) {
    if (stopRequested_ == stop) return;
    stopRequested_ = stop;
    Q_EMIT stopRequestedChanged();
}

// The flag lives in the store, not in the session, so it outlasts this sheet and has no change
// signal here.
bool CleanupSession::needsAudioSetup() const {
    return store_.showAudioSetup();
}

void CleanupSession::setNeedsAudioSetup(bool needs) {
    store_.setShowAudioSetup(needs);
}

bool CleanupSession::hasOpenTests() const {
    return batch_.has_value() || !store_.activeProbes().empty();
}

// ---- Test state and the batch's products ----

CleanupSession::TestState CleanupSession::testState(const PluginInstance& instance) const {
    // The order decides the state: a refusal wins over everything, and a running check hides an
    // earlier stored result, so a file being tested again shows as testing rather than as failed.
    if (auto reason = probeRefusal(instance, machine_)) return TestState::refused(std::move(*reason));
    if (store_.activeProbes().count(instance.path)) return TestState::testing();
    const std::optional<ProbeResult> result = store_.probeResult(instance);
    if (!result) return TestState::untested();
    // Any outcome other than `failed` counts as opening.
    if (result->outcome != ProbeResult::Outcome::failed) return TestState::opens();
    return TestState::failed(result->detail ? *result->detail : localized("Doesn't open").toStdString());
}

std::vector<CleanupCandidate> CleanupSession::batchCandidates() const {
    std::vector<CleanupCandidate> out;
    for (const std::size_t i : candidateIndices(selectable)) {
        // The candidate is copied only after both tests pass; the indices have already applied the
        // verdicts and the filter, so a chosen product hidden by the filter is left out.
        const CleanupCandidate& candidate = candidates_[i];
        if (chosen_.count(candidate.id()) && candidate.nextTest(store_.probeResults(), machine_))
            out.push_back(candidate);
    }
    return out;
}

std::size_t CleanupSession::batchCount() const {
    std::size_t n = 0;
    for (const std::size_t i : candidateIndices(selectable)) {
        const CleanupCandidate& candidate = candidates_[i];
        // Adds 0 or 1. The condition must stay the same as in `batchCandidates`, or the count
        // shown would differ from what a batch tests.
        n += chosen_.count(candidate.id()) && candidate.nextTest(store_.probeResults(), machine_);
    }
    return n;
}

// ---- Running a batch ----

void CleanupSession::runBatch() {
    if (batch_) return;
    std::vector<CleanupCandidate> tested = batchCandidates();
    if (tested.empty()) return;
    // The total counts products, not files: a product with two kept files is one step of progress,
    // even when both are checked.
    const int total = static_cast<int>(tested.size());
    QPointer<CleanupSession> self(this);
    startBatch(total, [self, tested = std::move(tested)](std::function<void(std::string)> finish) {
        TestLanes::run<CleanupCandidate>(
            tested, [](const CleanupCandidate& candidate) { return candidate.product.vendor; }, TestLanes::limit,
            // A session that has gone takes no further product.
            [self] { return !self || self->stopRequested_; },
            [self](const CleanupCandidate& candidate, TestLanes::Done done) {
                if (!self) return done();
                self->testKeptFormats(candidate, std::make_shared<std::set<std::string>>(),
                                      [self, done = std::move(done)] {
                                          if (self) self->countDone();
                                          done();
                                      });
            },
            [self, tested, finish = std::move(finish)] {
                // `finish` is called even when the session has gone, because it also lets go of
                // the process activity.
                if (!self) return finish({});
                // The verdicts come first because `summary` counts failures in `candidates_`, and
                // `finish` comes last because it clears `batch_`, whose `done` the stopped
                // sentence reads.
                self->refreshVerdicts();
                finish(self->summary(tested));
            });
    });
}

void CleanupSession::startBatch(int total, std::function<void(std::function<void(std::string)> finish)> work) {
    if (batch_) return;
    setNotice(std::nullopt);
    setStopRequested(false);
    // Set before `work` starts, since `check` and `countDone` update progress only while `batch_`
    // holds a value.
    setBatch(Batch{total, 0, ""});
    // The activity lasts as long as the batch: its token goes with the finishing step.
    const auto& begin = store_.dependencies().activity;
    std::shared_ptr<void> activity = begin ? begin("Testing plugins in batch") : nullptr;
    QPointer<CleanupSession> self(this);
    work([self, activity](std::string closing) mutable {
        if (self) {
            self->setNotice(std::move(closing));
            self->setBatch(std::nullopt);
        }
        activity.reset();
    });
}

void CleanupSession::countDone() {
    // The count freezes at a stop, so products cut short are not reported as tested: a stop after
    // 3 of 8 products leaves `done` at 3 while the remaining lanes wind down.
    if (stopRequested_ || !batch_) return;
    Batch batch = *batch_;
    batch.done += 1;
    setBatch(std::move(batch));
}

void CleanupSession::stopBatch() {
    // The flag is raised before the checks end, so their completions already see it and neither
    // start another file nor count the product.
    setStopRequested(true);
    store_.stopCheck();
}

void CleanupSession::testKeptFormats(const CleanupCandidate& candidate, std::shared_ptr<std::set<std::string>> tried,
                                     std::function<void()> done) {
    if (stopRequested_) return done();
    // The store's results are read afresh on every round, so the check that just ended decides
    // what follows: if the first kept file fails, the second is next; once one opens, nothing is
    // left and the product is done.
    const std::optional<PluginInstance> next = candidate.nextTest(store_.probeResults(), machine_);
    // A file whose check left no result (stopped, or already under test elsewhere) is not checked again.
    if (!next || !tried->insert(next->path).second) return done();
    QPointer<CleanupSession> self(this);
    // The callback keeps its own copy of the candidate, because `candidates_` may be replaced
    // before the check ends; `tried` is shared across the rounds of this one product.
    check(*next, candidate.product.name, [self, candidate, tried, done = std::move(done)]() mutable {
        if (!self) return done();
        self->testKeptFormats(candidate, std::move(tried), std::move(done));
    });
}

void CleanupSession::check(const PluginInstance& instance, const std::string& name, std::function<void()> done) {
    // The qualified name is needed: inside this initializer, plain `label` would already mean the
    // string being declared.
    const std::string label = name + " · " + morvanel::label(instance.format);
    testing_.push_back(label);
    Q_EMIT testingChanged();
    // Replaces the whole value through `setBatch`, keeping the counts and changing only the
    // labels, so that the change is compared and signalled.
    if (batch_) setBatch(Batch{batch_->total, batch_->done, joined(testing_)});
    QPointer<CleanupSession> self(this);
    store_.check(instance, [self, label, done = std::move(done)] {
        if (self) {
            // One entry only: two files of the same name and format (two vendors) may be under test at once.
            const auto found = std::find(self->testing_.begin(), self->testing_.end(), label);
            if (found != self->testing_.end()) {
                self->testing_.erase(found);
                Q_EMIT self->testingChanged();
            }
            if (self->batch_) self->setBatch(Batch{self->batch_->total, self->batch_->done, joined(self->testing_)});
        }
        // Runs outside the session check so that a lane waiting on it can still end after the
        // session is gone.
        if (done) done();
    });
}

// ---- Verdicts ----

void CleanupSession::refreshVerdicts() {
    if (!(phase_ == Phase::reviewing())) return;
    // Runs before the candidates are handled, so both lists of the review follow the same stored
    // results.
    refreshReductions();
    // The first verdict of each product, as the review showed it before the new results.
    std::map<std::string, Verdict> before;
    for (const auto& candidate : candidates_) before.emplace(candidate.id(), candidate.verdict);
    std::vector<CleanupCandidate> candidates = evaluate();
    // The changes are made on copies and both members are assigned before any signal, so a slot
    // never sees new candidates with an old choice. Chosen ids without a candidate stay in the
    // set.
    std::set<std::string> chosen = chosen_;
    for (const auto& candidate : candidates) {
        const auto found = before.find(candidate.id());
        if (found != before.end() && found->second == candidate.verdict) continue; // the user's choice stays
        // Reached for a changed verdict or a product not listed before. One that turns from
        // untested to ready becomes chosen, one that turns from ready to failed is dropped, while
        // a ready product the user unticked stays unticked if it is still ready.
        if (candidate.verdict == Verdict::ready)
            chosen.insert(candidate.id());
        else
            chosen.erase(candidate.id());
    }
    // Compared before the moves below, which would leave nothing to compare with.
    const bool candidatesMoved = candidates_ != candidates;
    const bool chosenMoved = chosen_ != chosen;
    candidates_ = std::move(candidates);
    chosen_ = std::move(chosen);
    if (candidatesMoved) Q_EMIT candidatesChanged();
    if (chosenMoved) Q_EMIT chosenChanged();
}

std::string CleanupSession::summary(const std::vector<CleanupCandidate>& tested) const {
    const auto given = static_cast<long long>(tested.size());
    if (stopRequested_) {
        const long long done = batch_ ? batch_->done : 0;
        return localized("Test stopped: %lld of %lld tested.", {done, given}).toStdString();
    }
    std::set<std::string> ids;
    for (const auto& candidate : tested) ids.insert(candidate.id());
    long long failing = 0;
    // Counts in the refreshed `candidates_`, since `tested` still carries the verdicts from before
    // the batch; the ids keep out products that failed earlier and were not part of it.
    for (const auto& candidate : candidates_)
        if (ids.count(candidate.id()) && candidate.verdict == Verdict::keptFailedTest) ++failing;
    if (failing == 1)
        return localized("Test finished on %@: 1 doesn't open, you'll find it at the top.", {Count::plugins(given)})
            .toStdString();
    if (failing > 1)
        return localized("Test finished on %@: %lld don't open, you'll find them at the top.",
                         {Count::plugins(given), failing})
            .toStdString();
    if (given == 1) return localized("Test finished: the plugin opens.").toStdString();
    return localized("Test finished: all %lld plugins open.", {given}).toStdString();
}

} // namespace morvanel
