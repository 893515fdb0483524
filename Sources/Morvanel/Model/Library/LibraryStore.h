#pragma once

#include "Morvanel/Model/Library/LibraryDependencies.h"
#include "Morvanel/Model/Library/PluginRow.h"
#include "Morvanel/Model/Library/ProbePhase.h"
#include "Morvanel/Model/Library/Recognition.h"
#include "Morvanel/Model/Library/SortComparator.h"
#include "Morvanel/Model/Library/StoreWriter.h"
#include "MorvanelCore/Catalogue/ReceiptIndex.h"
#include "MorvanelCore/Model/ArchClass.h"
#include "MorvanelCore/Model/InstallScope.h"
#include "MorvanelCore/Model/PluginFormat.h"
#include "MorvanelCore/Model/PluginKind.h"
#include "MorvanelCore/Model/PluginProduct.h"
#include "MorvanelCore/Removal/HistoryStore.h"
#include "MorvanelCore/Testing/AudioConfigStore.h"
#include "MorvanelCore/Testing/ProbeStore.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace morvanel {

/// The application's single model of the plug-in library, confined to the main thread: the products and receipts
/// of the last scan, the stored test results and kind answers, the tests running now, the user's filters, sort
/// order and selection. Every field signals only when its value changes (the fields holding test handles, which
/// have no equality, signal on every assignment); a step that changes several fields at once assigns them all
/// before the first signal.
class LibraryStore : public QObject {
    Q_OBJECT

public:
    /// How many plug-in files the running scan has inspected, of how many.
    struct Progress {
        std::size_t done = 0;
        std::size_t total = 0;
        bool operator==(const Progress&) const = default;
    };
    /// A product's vendor with the number of its products.
    struct VendorCount {
        std::string name;
        int count = 0;
        bool operator==(const VendorCount&) const = default;
    };
    using Products = std::vector<PluginProduct>;

    /// Empty state, the four file stores set; reads nothing and starts nothing.
    explicit LibraryStore(LibraryDependencies dependencies = LibraryDependencies::live(), QObject* parent = nullptr);
    /// Writes the test results and kind answers not yet on disk, and waits for them.
    ~LibraryStore() override;

    const LibraryDependencies& dependencies() const { return dependencies_; }

    // ---- Fields, in declaration order ----

    const Products& products() const { return *products_; }
    /// The product list as shared with the rows made from it.
    std::shared_ptr<const Products> sharedProducts() const { return products_; }
    void setProducts(Products products);
    const ReceiptIndex& receipts() const { return receipts_; }
    bool isScanning() const { return isScanning_; }
    Progress progress() const { return progress_; }
    const std::vector<HistoryRecord>& history() const { return history_; }
    void setHistory(std::vector<HistoryRecord> history);
    const ProbeStore::Results& probeResults() const { return probeResults_; }
    void setProbeResults(ProbeStore::Results results);
    const std::map<std::string, ProbePhase>& activeProbes() const { return activeProbes_; }
    void setActiveProbes(std::map<std::string, ProbePhase> probes);
    const std::map<std::string, ProbeHandle>& runningChecks() const { return runningChecks_; }
    void setRunningChecks(std::map<std::string, ProbeHandle> checks);
    const std::optional<Recognition>& recognition() const { return recognition_; }
    void setRecognition(std::optional<Recognition> recognition);
    const std::optional<std::string>& recognitionNotice() const { return recognitionNotice_; }
    void setRecognitionNotice(std::optional<std::string> notice);
    const ProbeStore::Results& answers() const { return answers_; }
    void setAnswers(ProbeStore::Results answers);
    const std::optional<ProbeHandle>& runningRecognition() const { return runningRecognition_; }
    void setRunningRecognition(std::optional<ProbeHandle> handle);
    bool stopsRecognizing() const { return stopsRecognizing_; }
    void setStopsRecognizing(bool stops);
    bool showAudioSetup() const { return showAudioSetup_; }
    void setShowAudioSetup(bool show);
    const std::string& search() const { return search_; }
    void setSearch(std::string search);
    const std::set<PluginFormat>& formats() const { return formats_; }
    void setFormats(std::set<PluginFormat> formats);
    const std::set<PluginKind>& kinds() const { return kinds_; }
    void setKinds(std::set<PluginKind> kinds);
    const std::set<ArchClass>& architectures() const { return architectures_; }
    void setArchitectures(std::set<ArchClass> architectures);
    const std::set<InstallScope>& scopes() const { return scopes_; }
    void setScopes(std::set<InstallScope> scopes);
    const std::set<std::string>& vendors() const { return vendors_; }
    void setVendors(std::set<std::string> vendors);
    bool onlyProblems() const { return onlyProblems_; }
    void setOnlyProblems(bool only);
    bool onlyVersionMismatch() const { return onlyVersionMismatch_; }
    void setOnlyVersionMismatch(bool only);
    bool onlyDuplicates() const { return onlyDuplicates_; }
    void setOnlyDuplicates(bool only);
    const SortOrder& sortOrder() const { return sortOrder_; }
    void setSortOrder(SortOrder order);
    const std::set<std::string>& selection() const { return selection_; }
    void setSelection(std::set<std::string> selection);
    const HistoryStore& historyStore() const { return historyStore_; }
    /// Why the history file could not be read the last time it was (it is there, but an input/output error, too many
    /// open files ...); absent once it was read. `history` then holds what was read before, if anything: it does not
    /// say that there is no history.
    const std::optional<std::string>& historyUnreadable() const { return historyUnreadable_; }
    /// One reading of the history file: its records, or why it cannot be read now.
    struct HistoryReading {
        std::vector<HistoryRecord> records;
        std::optional<std::string> unreadable;
    };
    /// Reads the history file of `store`, from any thread: a long history is read off the main thread.
    static HistoryReading readHistory(const HistoryStore& store);
    /// `history` becomes the records read and `historyUnreadable` is cleared; a reading that failed leaves `history`
    /// as last read (an empty list would say that nothing can be restored) and sets `historyUnreadable`.
    void applyHistory(HistoryReading reading);
    /// Reads the history file again and applies what it found.
    void reloadHistory();
    const ProbeStore& probeStore() const { return probeStore_; }
    const ProbeStore& answerStore() const { return answerStore_; }
    const AudioConfigStore& audioStore() const { return audioStore_; }
    /// The writers of probes.json and kinds.json: each change reaches its file within a fraction of a second.
    StoreWriter& probeWriter() { return *probeWriter_; }
    StoreWriter& answerWriter() { return *answerWriter_; }
    const std::vector<ProbeHandle>& waitingForAudio() const { return waitingForAudio_; }
    void setWaitingForAudio(std::vector<ProbeHandle> handles);

    // ---- The scan ----

    /// Rescans the plug-in folders, then reloads the history, the test results and the kind answers, and calls
    /// `completion` on the main thread once all of it is applied and signalled. A scan asked for while one runs
    /// starts nothing: its `completion` runs at once, before this returns.
    void scan(std::function<void()> completion = {});
    /// A scan that sees a change just made to the disk: when no scan runs, the same as `scan`; while one runs
    /// (and may have read the folders before the change), `completion` waits for a further scan that starts once
    /// the running one is applied. Every caller that asks during the same run shares that one further scan.
    void scanAfterChange(std::function<void()> completion = {});

    // ---- Filters, counts and rows ----

    /// The table's content: the products that pass the search and the filters, with the files that pass the file
    /// filters, sorted by `sortOrder` (ties in library order). Computed on each call.
    std::vector<PluginRow> rows() const;
    /// Numbers of products of the whole library with the value, whatever the filters and the search.
    int count(PluginFormat format) const;
    int count(PluginKind kind) const;
    int count(ArchClass arch) const;
    int count(InstallScope scope) const;
    int problemCount() const;
    int mismatchCount() const;
    int duplicateCount() const;
    /// Some filter set is non-empty or some filter flag is set; the search does not count.
    bool hasActiveFilters() const;
    /// Empties the five filter sets and clears the three flags; keeps the search, the sort order and the selection.
    void clearFilters();
    /// The vendors with their numbers of products, in localized standard order of the names; ignores every filter.
    std::vector<VendorCount> vendorCounts() const;
    /// The selected products that the rows show, in library order: what the window's actions act on. A selected
    /// product that the search or a filter hides stays in `selection` (it is shown selected again when it
    /// reappears) but is never acted on; unknown identifiers are ignored.
    std::vector<PluginProduct> selectedProducts() const;
    /// The number of `selectedProducts`, without copying them.
    size_t selectedCount() const;

    // ---- Tests ----

    /// Starts an interactive test of `instance` (its editor opens, the user plays it) and returns at once. Starts
    /// nothing while a test of the same path runs, or when the test client refuses the file.
    void probe(const PluginInstance& instance);
    /// Runs a check of `instance` (no window, no sound); `done` is called on the main thread once it has ended or
    /// was stopped, or at once when it was not started.
    void check(const PluginInstance& instance, std::function<void()> done = {});
    /// Stops every running check; each one's `check` then ends without a result.
    void stopCheck();
    /// The stored result of `instance`'s path while it still describes the file, else none.
    std::optional<ProbeResult> probeResult(const PluginInstance& instance) const;
    /// Resumes every test that waits for the audio setup, in the order they asked, and empties the list.
    void finishAudioSetup();
    /// The processor architecture of this machine, as the tests see it.
    CPUArch machine() const;

    // ---- Running DAWs ----

    /// The names of the DAWs running now, asked anew on every call; none when the dependency is not set.
    std::vector<std::string> runningHosts() const;

    // ---- Kind recognition ----

    /// For each product in order, the file whose kind query should decide the product's kind, if any.
    std::vector<PluginInstance> toRecognize() const;
    /// Starts asking the files of `toRecognize` for their kinds, one at a time, and returns at once. Does nothing
    /// while a recognition runs or when there is nothing to ask.
    void recognizeKinds();
    /// Asks the running recognition to stop after the query under way, which is killed.
    void stopRecognizing();

    // ---- Removals ----

    /// Called with the record of a removal before the scan that shows it. A product that loses the file whose
    /// answer gave it its kinds, and keeps files without kinds of their own, keeps its kinds: the kept files take
    /// that answer, stored under their paths and dated by the removal.
    void removed(const HistoryRecord& record);
    /// Called with the record of a restore before the scan that shows it: the answers that `removed` copied for the
    /// record go again where the file that gave them is back in place.
    void restored(const HistoryRecord& record);

Q_SIGNALS:
    void productsChanged();
    void receiptsChanged();
    void isScanningChanged();
    void progressChanged();
    void historyChanged();
    void historyUnreadableChanged();
    void probeResultsChanged();
    void activeProbesChanged();
    void runningChecksChanged();
    void recognitionChanged();
    void recognitionNoticeChanged();
    void answersChanged();
    void runningRecognitionChanged();
    void stopsRecognizingChanged();
    void showAudioSetupChanged();
    void searchChanged();
    /// Any of the five filter sets or three filter flags changed.
    void filtersChanged();
    void sortOrderChanged();
    void selectionChanged();
    void waitingForAudioChanged();
    /// After any change of what `rows()` gives: the products, the search, the filters or the sort order.
    void rowsChanged();

private:
    bool matches(const PluginInstance& instance) const;
    /// Steps 4 to 9 of a scan, all fields first, then the signals; `history` was read right after the scanner (none:
    /// the history stays as it is).
    void applyScan(ScanResult result, std::optional<HistoryReading> history);
    /// Starts the scan that `scanAfterChange` callers wait for, when there are any and no scan runs.
    void startScanAfterChange();
    /// Gives every file without kinds the kinds of a current stored answer for its path.
    static void applyAnswers(Products& products, const ProbeStore::Results& answers);

    struct TestStart {
        ProbeHandle handle;
        std::optional<ProbeResult> previous; ///< the result current for the file before this test
    };
    /// The common start of a test and a check: the gate, the plan, the entry, the previous result, the host.
    std::optional<TestStart> startTest(const PluginInstance& instance, bool checkOnly);
    /// Stores `result` for `path` and has the results file written; `saved` is what the file gets for an open test.
    void record(const ProbeResult& result, const std::string& path, std::optional<ProbeResult> saved = {});
    /// What probes.json holds: the results, open tests in their saved form.
    ProbeStore::Results probesFile() const;
    void setActiveProbe(const std::string& path, std::optional<ProbePhase> phase);
    std::string hostPath() const;

    struct RecognitionRun;
    /// The loop of a recognition: the next file, its query and its retry.
    void recognizeNext(std::shared_ptr<RecognitionRun> run);
    /// How one kind query ended: killed by a stop before its answer came, answered without kinds, or with kinds.
    enum class QueryEnd { cutShort, silent, answered };
    void countRecognized(std::shared_ptr<RecognitionRun> run, QueryEnd end);
    void endRecognition(std::shared_ptr<RecognitionRun> run);
    /// One kind query; `done` gets whether it produced kinds (on the main thread, possibly before this returns).
    void recognize(const PluginInstance& instance, bool forcesRosetta, std::function<void(QueryEnd)> done);
    bool recordAnswer(const ProbeResult& result, const std::string& path);
    static std::string recognitionSummary(int total, const std::vector<std::string>& silent);
    /// Clears the notice of the last recognition once files to ask have come that it did not leave, so that the
    /// notice and the offer to recognise never contradict each other.
    void settleNotice();
    /// The paths of `toRecognize` when the last recognition ended: the files its notice accounts for.
    std::set<std::string> leftByNotice_;

    LibraryDependencies dependencies_;
    std::shared_ptr<const Products> products_;
    ReceiptIndex receipts_;
    bool isScanning_ = false;
    Progress progress_;
    std::vector<HistoryRecord> history_;
    std::optional<std::string> historyUnreadable_;
    /// How many readings of the history `applyHistory` applied: a scan applies the one it read only when none came
    /// between its start and its end.
    uint64_t historyApplied_ = 0;
    ProbeStore::Results probeResults_;
    std::map<std::string, ProbePhase> activeProbes_;
    std::map<std::string, ProbeHandle> runningChecks_;
    std::optional<Recognition> recognition_;
    std::optional<std::string> recognitionNotice_;
    ProbeStore::Results answers_;
    std::optional<ProbeHandle> runningRecognition_;
    bool stopsRecognizing_ = false;
    bool showAudioSetup_ = false;
    std::string search_;
    std::set<PluginFormat> formats_;
    std::set<PluginKind> kinds_;
    std::set<ArchClass> architectures_;
    std::set<InstallScope> scopes_;
    std::set<std::string> vendors_;
    bool onlyProblems_ = false;
    bool onlyVersionMismatch_ = false;
    bool onlyDuplicates_ = false;
    SortOrder sortOrder_{SortComparator{SortComparator::Column::name, true}};
    std::set<std::string> selection_;
    HistoryStore historyStore_;
    ProbeStore probeStore_;
    ProbeStore answerStore_;
    AudioConfigStore audioStore_;
    std::vector<ProbeHandle> waitingForAudio_;

    std::thread scanThread_; ///< the worker of the running or last scan
    /// The form in which probes.json keeps the live result of an open interactive test: with the sound verdict of
    /// the result before it, so that a test cut short (the application quits with the editor open) loses nothing.
    std::map<std::string, ProbeResult> savedWhileOpen_;
    /// Completions of `scanAfterChange` calls made while a scan ran; they wait for the scan after it.
    std::vector<std::function<void()>> afterRunningScan_;
    /// Folded search texts of the products, one per product, made once per product list.
    struct SearchIndex {
        std::shared_ptr<const Products> source;
        std::vector<std::string> texts;
    };
    mutable SearchIndex searchIndex_;
    const SearchIndex& searchIndex() const;
    /// Collation keys of the products' names and vendors, made once per product list.
    struct SortKeys {
        std::shared_ptr<const Products> source;
        std::vector<std::string> names;
        std::vector<std::string> vendors;
    };
    mutable SortKeys sortKeys_;
    /// `rows` in the sort order, ties in their order.
    std::vector<PluginRow> sorted(std::vector<PluginRow> rows) const;
    /// The row of the product at index `p` of the products, absent when the filters or the search (its folded
    /// `tokens`) hide it.
    std::optional<PluginRow> rowFor(size_t p, const std::vector<std::string>& tokens) const;
    /// The indexes of the selected products that have a row, in library order.
    std::vector<size_t> shownSelection() const;

    /// Kinds of answers not yet written into the products, by path: an answer goes in at once, but at most a few
    /// times a second (the others wait for the rest of the interval) and at the end of a recognition, so that a
    /// long recognition does not copy the whole library for every answer.
    std::map<std::string, std::set<PluginKind>> pendingKinds_;
    QTimer kindsTimer_;
    QElapsedTimer kindsApplied_; ///< since the kinds last went into the products

    /// Writes the pending kinds into the products, all at once.
    void applyPendingKinds();

    // Last, so that they are gone, their files written, before the maps they read.
    std::unique_ptr<StoreWriter> probeWriter_;
    std::unique_ptr<StoreWriter> answerWriter_;
};

} // namespace morvanel
