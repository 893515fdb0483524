#pragma once

// The model behind the format-cleanup sheet: the goal, the formats to keep or remove, the products and AAX
// leftovers chosen for removal, and the counts and totals the sheet shows. The verdicts come from the removal
// engine's rules; this model keeps the selection consistent with them. Confined to the main thread.

#include "Morvanel/Model/Library/LibraryStore.h"
#include "MorvanelCore/Model/CPUArch.h"
#include "MorvanelCore/Model/PluginFormat.h"
#include "MorvanelCore/Removal/AAXLeftover.h"
#include "MorvanelCore/Removal/ArmReduction.h"
#include "MorvanelCore/Removal/CleanupCandidate.h"
#include "MorvanelCore/Removal/UninstallEngine.h"
#include "MorvanelCore/Removal/UninstallReport.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvanel {

/// What the cleanup session reaches outside the store. Tests replace any of them.
struct CleanupDependencies {
    /// The AAX folders' leftovers for the given products, read once when the session is made.
    std::function<std::vector<AAXLeftover>(const std::vector<PluginProduct>&)> leftovers;
    /// Whether moving a path needs administrator rights.
    std::function<bool(const std::string&)> needsAdmin;
    /// The names of the DAWs running now.
    std::function<std::vector<std::string>()> runningHosts;
    /// A new removal engine for one removal in `context` (the store's), with its Trash, administrator runner and
    /// signature checker.
    std::function<std::unique_ptr<UninstallEngine>(const PathContext& context)> engine;

    /// The running machine: leftovers from the store's own folders, the real rights check, the running DAWs, the
    /// engine with the user's Trash and the administrator runner behind the password prompt.
    static CleanupDependencies live(const LibraryStore& store);
};

class CleanupSession : public QObject {
    Q_OBJECT
public:
    /// What the cleanup does.
    enum class Goal { keepFormats, removeFormats, nativeOnly, removeIntelPart };

    /// Where the sheet stands; `finished` carries the removal's report.
    struct Phase {
        enum class Case { choosing, reviewing, running, finished };
        Case is = Case::choosing;
        std::optional<UninstallReport> report;
        static Phase choosing() { return {Case::choosing, std::nullopt}; }
        static Phase reviewing() { return {Case::reviewing, std::nullopt}; }
        static Phase running() { return {Case::running, std::nullopt}; }
        static Phase finished(UninstallReport report) { return {Case::finished, std::move(report)}; }
        bool operator==(const Phase&) const = default;
    };

    /// Progress of a batch test or of an Intel-part removal.
    struct Batch {
        int total = 0;
        int done = 0;
        std::string current;
        bool operator==(const Batch&) const = default;
    };

    /// The test state of one plug-in file as the review shows it; `text` is why it is refused or how it failed.
    struct TestState {
        enum class Case { refused, failed, untested, testing, opens };
        Case is = Case::untested;
        std::string text;
        static TestState refused(std::string reason) { return {Case::refused, std::move(reason)}; }
        static TestState failed(std::string detail) { return {Case::failed, std::move(detail)}; }
        static TestState untested() { return {Case::untested, {}}; }
        static TestState testing() { return {Case::testing, {}}; }
        static TestState opens() { return {Case::opens, {}}; }
        bool operator==(const TestState&) const = default;
    };

    using Verdict = CleanupCandidate::Verdict;
    using Verdicts = std::set<Verdict>;
    /// The verdicts that ask the user to look before choosing.
    static const Verdicts toCheck;
    /// Every verdict except `nothingToKeep` and `keptIsBroken`.
    static const Verdicts selectable;

    explicit CleanupSession(LibraryStore& store, std::optional<CleanupDependencies> dependencies = std::nullopt,
                            QObject* parent = nullptr);

    // ---- Fields, in declaration order ----
    const QUuid& id() const { return id_; }
    LibraryStore& store() const { return store_; }
    const std::string& foreignLabel() const { return foreignLabel_; }
    const std::vector<CleanupCandidate>& foreign() const { return foreign_; }
    const std::vector<AAXLeftover>& leftovers() const { return leftovers_; }
    const Phase& phase() const { return phase_; }
    void setPhase(Phase phase);
    Goal goal() const { return goal_; }
    void setGoal(Goal goal);
    const std::set<PluginFormat>& keptFormats() const { return keptFormats_; }
    void setKeptFormats(std::set<PluginFormat> formats);
    const std::set<PluginFormat>& removedFormats() const { return removedFormats_; }
    void setRemovedFormats(std::set<PluginFormat> formats);
    const std::vector<CleanupCandidate>& candidates() const { return candidates_; }
    const std::set<std::string>& chosen() const { return chosen_; }
    void setChosen(std::set<std::string> chosen);
    const std::set<std::string>& chosenLeftovers() const { return chosenLeftovers_; }
    void setChosenLeftovers(std::set<std::string> paths);
    const std::string& filter() const { return filter_; }
    void setFilter(std::string filter);
    const std::optional<std::string>& notice() const { return notice_; }
    void setNotice(std::optional<std::string> notice);
    const std::vector<std::string>& runningHosts() const { return runningHosts_; }
    /// Present exactly while a batch test runs.
    const std::optional<Batch>& batch() const { return batch_; }
    bool stopRequested() const { return stopRequested_; }
    void setStopRequested(bool stop);
    /// One label per file under test in a batch ("name · format"), in the order the tests began.
    const std::vector<std::string>& testing() const { return testing_; }
    const std::set<std::string>& adminPaths() const { return adminPaths_; }

    // ---- Goal step ----
    /// The labels of `formats` in the interchangeable order, joined by ", ".
    static std::string summary(const std::set<PluginFormat>& formats);
    /// The formats offered as checkboxes for the two format goals.
    std::vector<PluginFormat> availableFormats() const;
    /// The number of eligible products that have `format`.
    int pluginCount(PluginFormat format) const;
    /// The sentence under a format's checkbox: how many plug-ins (and leftovers) it touches.
    QString countText(PluginFormat format) const;
    bool canContinue() const;
    QString reviewTitle() const;
    QString nothingToRemove() const;
    QString historyTitle() const;

    // ---- Review and selection ----
    /// Computes the candidates for the goal and enters the review with the ready ones chosen.
    void review();
    /// The candidates with one of `verdicts` that match the filter, in order.
    std::vector<CleanupCandidate> candidates(const Verdicts& verdicts) const;
    /// The same, as positions in `candidates()`: what a long list shows without copying the candidates.
    std::vector<std::size_t> candidateIndices(const Verdicts& verdicts) const;
    void select(const Verdicts& verdicts);
    void deselectVisible();
    void selectLeftovers();
    std::vector<AAXLeftover> visibleLeftovers() const;
    std::vector<AAXLeftover> chosenLeftoverItems() const;
    std::vector<CleanupCandidate> chosenCandidates() const;
    /// The plug-ins that may need `leftover` and are not being removed.
    std::vector<PluginInstance> blockers(const AAXLeftover& leftover) const;

    // ---- Intel-part removal (CleanupSessionReduction.cpp) ----
    using ReductionVerdict = ArmReduction::Verdict;
    using ReductionVerdicts = std::set<ReductionVerdict>;

    /// The universal plug-in files of the review, by product name.
    const std::vector<ArmReduction>& reductions() const { return reductions_; }
    /// Instance paths chosen for the removal of their Intel part.
    const std::set<std::string>& chosenReductions() const { return chosenReductions_; }
    void setChosenReductions(std::set<std::string> paths);
    /// Adds (`on`) or removes one file of the choice; a file whose ARM part failed is never added.
    void setReductionChosen(const std::string& path, bool on);
    /// Bytes of Intel code per instance path; absent until measured.
    const std::map<std::string, int64_t>& intelBytes() const { return intelBytes_; }
    /// Progress of a running removal: the file being worked on (zero-based) and its name.
    const std::optional<Batch>& preparing() const { return preparing_; }
    bool isRestoring() const { return isRestoring_; }

    /// Rebuilds the list and its default choice (every file but those whose ARM part failed) and starts
    /// measuring the Intel parts off the main thread; the last measurement to finish sets `intelBytes`.
    void reviewReductions();
    /// The reductions with one of `verdicts` whose product name or vendor contains the filter, in order.
    std::vector<ArmReduction> reductions(const ReductionVerdicts& verdicts) const;
    /// The same, as positions in `reductions()`.
    std::vector<std::size_t> reductionIndices(const ReductionVerdicts& verdicts) const;
    void selectReady();
    void selectUntested();
    void deselectVisibleReductions();
    /// The chosen ready files, whatever the filter: what a removal would change now.
    std::vector<ArmReduction> chosenToReduce() const;
    bool reductionNeedsPassword() const;
    /// The chosen untested files that the filter shows.
    std::vector<ArmReduction> reductionsToTest() const;
    void testReductions();
    /// Checks `instances` as one batch in vendor lanes; nothing for an empty list or while a batch runs.
    void runTests(std::vector<PluginInstance> instances);
    /// The closing sentence of a batch of `instances`: only current failed results count as not opening.
    QString testSummary(const std::vector<PluginInstance>& instances) const;
    /// Removes the Intel part of `chosenToReduce`, then has the library scanned again. `completion` runs on the
    /// main thread once the session is finished or back in the review with a notice; never after it is gone.
    void reduce(std::function<void()> completion = {});
    /// The instances of the library that stand where the report's unrestored items were reduced.
    std::vector<PluginInstance> reducedCopies(const UninstallReport& report) const;
    std::vector<PluginInstance> untestedCopies(const UninstallReport& report) const;
    std::vector<PluginInstance> failedCopies(const UninstallReport& report) const;
    /// Puts back the originals of the reduced copies that fail, then finishes with the updated record.
    /// `completion` as for `reduce`.
    void restoreFailedCopies(const UninstallReport& report, std::function<void()> completion = {});
    /// The progress handler `reduce` gives the engine: callable from any thread, it moves `preparing` forward
    /// on the main thread while the session exists, never back.
    static UninstallEngine::ReduceProgress progressHandler(QPointer<CleanupSession> session);

    // ---- Counts and totals ----
    int untestedChosenCount() const;
    int vanishingChosenCount() const;
    int chosenFormatCount() const;
    std::vector<std::string> chosenPaths() const;
    int64_t totalSize() const;
    bool needsPassword() const;

    // ---- Removal ----
    /// Moves `chosenPaths` to the Trash under one history record titled `historyTitle`, then has the library
    /// scanned again (a scan that sees the removal, even when one was running). `completion` runs on the main
    /// thread once the session is finished and the scan applied, or when it went back to the review with a
    /// notice; never after the session is gone. Does nothing while a removal runs.
    void run(std::function<void()> completion = {});
    /// Back from the review to the goal step, every choice kept.
    void back();

    // ---- Batch tests and verdicts ----
    TestState testState(const PluginInstance& instance) const;
    /// The chosen, visible products that a batch would test now: each has a kept file still to test.
    std::vector<CleanupCandidate> batchCandidates() const;
    /// The number of `batchCandidates`, counted without copying them.
    std::size_t batchCount() const;
    /// Tests the kept formats of `batchCandidates` in vendor lanes until one opens per product; nothing when
    /// there is nothing to test or a batch runs.
    void runBatch();
    /// The test bar's stop: sets `stopRequested` and ends every running check without a result.
    void stopBatch();
    /// Recomputes the verdicts from the store's current results and moves the choice of every product whose
    /// verdict changed. Only in the review.
    void refreshVerdicts();
    /// A batch runs or a test of the library store is open.
    bool hasOpenTests() const;
    bool needsAudioSetup() const;
    void setNeedsAudioSetup(bool needs);

Q_SIGNALS:
    void phaseChanged();
    void goalChanged();
    void keptFormatsChanged();
    void removedFormatsChanged();
    void candidatesChanged();
    void chosenChanged();
    void chosenLeftoversChanged();
    void filterChanged();
    void noticeChanged();
    void runningHostsChanged();
    void batchChanged();
    void stopRequestedChanged();
    void testingChanged();
    void adminPathsChanged();
    void reductionsChanged();
    void chosenReductionsChanged();
    void intelBytesChanged();
    void preparingChanged();
    void isRestoringChanged();

private:
    std::vector<CleanupCandidate> evaluate() const;
    /// The filter without leading and trailing tabs and blanks (no-break ones too).
    QString query() const;
    bool leftoversCount() const;
    bool keptOpens(const PluginInstance& instance) const;
    /// Calls `visit` with each of `chosenCandidates`, in order, without copying them.
    void forEachChosen(const std::function<void(const CleanupCandidate&)>& visit) const;
    void finishRun(std::optional<UninstallReport> report, std::optional<std::string> failure,
                   std::function<void()> completion);

    // Batch machinery, shared by every kind of batch test of the session.
    void setBatch(std::optional<Batch> batch);
    /// Runs `work` as the one batch: clears the notice and the stop, shows `total` in `batch`, holds a process
    /// activity, and takes the text that `work` hands to its `finish` as the notice. Nothing while a batch runs.
    void startBatch(int total, std::function<void(std::function<void(std::string)> finish)> work);
    /// One check of `instance`, labelled with `name` and its format in `testing`; `done` on the main thread when
    /// it has ended or was not started (also after the session is gone).
    void check(const PluginInstance& instance, const std::string& name, std::function<void()> done);
    /// Counts one finished item of the running batch, unless a stop was asked for.
    void countDone();
    /// Checks `candidate`'s kept files one after another until one opens; `tried` holds the paths checked.
    void testKeptFormats(const CleanupCandidate& candidate, std::shared_ptr<std::set<std::string>> tried,
                         std::function<void()> done);
    /// The batch's closing sentence over the products it was given.
    std::string summary(const std::vector<CleanupCandidate>& tested) const;
    /// Recomputes `reductions` from the store's results and drops the files whose ARM part failed from the choice.
    void refreshReductions();
    /// Sets `preparing` forward to `index` and `name`; an index behind the current one is ignored.
    void advancePreparing(int64_t index, const std::string& name);
    void finishReduce(std::optional<UninstallReport> report, std::optional<std::string> failure,
                      std::function<void()> completion);
    void finishRestore(const UninstallReport& report, std::vector<OperationFailure> failures,
                       std::optional<std::string> failure, std::function<void()> completion);
    void setPreparing(std::optional<Batch> preparing);
    void setIsRestoring(bool restoring);

    CleanupDependencies dependencies_;
    CPUArch machine_;
    QUuid id_;
    LibraryStore& store_;
    std::string foreignLabel_;
    std::vector<CleanupCandidate> foreign_;
    std::vector<AAXLeftover> leftovers_;
    Phase phase_;
    Goal goal_ = Goal::keepFormats;
    std::set<PluginFormat> keptFormats_;
    std::set<PluginFormat> removedFormats_;
    std::vector<CleanupCandidate> candidates_;
    std::vector<ArmReduction> reductions_;
    std::set<std::string> chosenReductions_;
    std::map<std::string, int64_t> intelBytes_;
    std::optional<Batch> preparing_;
    bool isRestoring_ = false;
    std::set<std::string> chosen_;
    std::set<std::string> chosenLeftovers_;
    std::string filter_;
    std::optional<std::string> notice_;
    std::vector<std::string> runningHosts_;
    std::optional<Batch> batch_;
    bool stopRequested_ = false;
    std::vector<std::string> testing_;
    std::set<std::string> adminPaths_;
};

} // namespace morvanel
