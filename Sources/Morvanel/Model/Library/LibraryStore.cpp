/*
 * Holds the library's lists, test results, filters and selection, and signals their changes. A
 * scan runs on a worker thread that works on copies of the scanner, context and history store and
 * queues its progress and result back to this object; `applyScan` then merges them with the maps
 * read from disk. State is changed first and signalled afterwards, so a slot sees the new values.
 * Requests that arrive during a scan can be queued for one more, and the history counter keeps an
 * older reading from replacing a newer one.
 */
#include "Morvanel/Model/Library/LibraryStore.h"

#include <QMetaObject>

#include <algorithm>
#include <utility>

namespace morvanel {
namespace {

/// Assigns `value` to `field` and tells whether it changed.
template <typename T>
bool assign(T& field, T value) {
    if (field == value) return false;
    field = std::move(value);
    return true;
}

} // namespace

// `products_` starts as an empty list, not a null pointer, because `setProducts` and `applyScan`
// dereference it. Each writer gets a function that reads the store's map when it is called, so it
// sees the map of that moment, not that of construction.
LibraryStore::LibraryStore(LibraryDependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies)), products_(std::make_shared<const Products>()),
      receipts_(ReceiptIndex::empty()), historyStore_(dependencies_.context),
      probeStore_(ProbeStore::probes(dependencies_.context)), answerStore_(ProbeStore::kinds(dependencies_.context)),
      audioStore_(dependencies_.context),
      probeWriter_(std::make_unique<StoreWriter>(probeStore_, [this] { return probesFile(); })),
      answerWriter_(std::make_unique<StoreWriter>(answerStore_, [this] { return answers_; })) {
    kindsTimer_.setSingleShot(true);
    kindsTimer_.setInterval(StoreWriter::kInterval);
    connect(&kindsTimer_, &QTimer::timeout, this, &LibraryStore::applyPendingKinds);
    // What is left to recognise changes with the products and the answers.
    connect(this, &LibraryStore::productsChanged, this, &LibraryStore::settleNotice);
    connect(this, &LibraryStore::answersChanged, this, &LibraryStore::settleNotice);
}

LibraryStore::~LibraryStore() {
    // The scan's worker posts to this object; it must be gone before the object is.
    if (scanThread_.joinable()) scanThread_.join();
    // Flushed in the destructor's body, while the members that the writers' functions read still
    // exist.
    probeWriter_->flush();
    answerWriter_->flush();
}

// ---- Setters: each signals only on a change ----

void LibraryStore::setProducts(Products products) {
    // The list behind the pointer is const: a change makes a new list, and whoever still holds the
    // old pointer keeps an unchanged one.
    if (*products_ == products) return;
    products_ = std::make_shared<const Products>(std::move(products));
    Q_EMIT productsChanged();
    Q_EMIT rowsChanged();
}

void LibraryStore::setHistory(std::vector<HistoryRecord> history) {
    if (assign(history_, std::move(history))) Q_EMIT historyChanged();
}

void LibraryStore::setProbeResults(ProbeStore::Results results) {
    if (assign(probeResults_, std::move(results))) Q_EMIT probeResultsChanged();
}

void LibraryStore::setActiveProbes(std::map<std::string, ProbePhase> probes) {
    if (assign(activeProbes_, std::move(probes))) Q_EMIT activeProbesChanged();
}

void LibraryStore::setRunningChecks(std::map<std::string, ProbeHandle> checks) {
    // Replaced and signalled without a comparison, so a call with the same handles also sends the
    // signal; `setRunningRecognition` and `setWaitingForAudio` work the same way.
    runningChecks_ = std::move(checks);
    Q_EMIT runningChecksChanged();
}

void LibraryStore::setRecognition(std::optional<Recognition> recognition) {
    if (assign(recognition_, std::move(recognition))) Q_EMIT recognitionChanged();
}

void LibraryStore::setRecognitionNotice(std::optional<std::string> notice) {
    if (assign(recognitionNotice_, std::move(notice))) Q_EMIT recognitionNoticeChanged();
}

void LibraryStore::setAnswers(ProbeStore::Results answers) {
    if (assign(answers_, std::move(answers))) Q_EMIT answersChanged();
}

void LibraryStore::setRunningRecognition(std::optional<ProbeHandle> handle) {
    runningRecognition_ = std::move(handle);
    Q_EMIT runningRecognitionChanged();
}

void LibraryStore::setStopsRecognizing(bool stops) {
    if (assign(stopsRecognizing_, stops)) Q_EMIT stopsRecognizingChanged();
}

void LibraryStore::setShowAudioSetup(bool show) {
    if (assign(showAudioSetup_, show)) Q_EMIT showAudioSetupChanged();
}

void LibraryStore::setSearch(std::string search) {
    // An equal value ends the call before either signal. The search, the filters and the sort
    // order decide the rows, so their setters send `rowsChanged` after their own signal.
    if (!assign(search_, std::move(search))) return;
    Q_EMIT searchChanged();
    Q_EMIT rowsChanged();
}

void LibraryStore::setFormats(std::set<PluginFormat> formats) {
    if (!assign(formats_, std::move(formats))) return;
    Q_EMIT filtersChanged();
    Q_EMIT rowsChanged();
}

void LibraryStore::setKinds(std::set<PluginKind> kinds) {
    if (!assign(kinds_, std::move(kinds))) return;
    Q_EMIT filtersChanged();
    Q_EMIT rowsChanged();
}

void LibraryStore::setArchitectures(std::set<ArchClass> architectures) {
    if (!assign(architectures_, std::move(architectures))) return;
    Q_EMIT filtersChanged();
    Q_EMIT rowsChanged();
}

void LibraryStore::setScopes(std::set<InstallScope> scopes) {
    if (!assign(scopes_, std::move(scopes))) return;
    Q_EMIT filtersChanged();
    Q_EMIT rowsChanged();
}

void LibraryStore::setVendors(std::set<std::string> vendors) {
    if (!assign(vendors_, std::move(vendors))) return;
    Q_EMIT filtersChanged();
    Q_EMIT rowsChanged();
}

void LibraryStore::setOnlyProblems(bool only) {
    if (!assign(onlyProblems_, only)) return;
    Q_EMIT filtersChanged();
    Q_EMIT rowsChanged();
}

void LibraryStore::setOnlyVersionMismatch(bool only) {
    if (!assign(onlyVersionMismatch_, only)) return;
    Q_EMIT filtersChanged();
    Q_EMIT rowsChanged();
}

void LibraryStore::setOnlyDuplicates(bool only) {
    if (!assign(onlyDuplicates_, only)) return;
    Q_EMIT filtersChanged();
    Q_EMIT rowsChanged();
}

void LibraryStore::setSortOrder(SortOrder order) {
    if (!assign(sortOrder_, std::move(order))) return;
    Q_EMIT sortOrderChanged();
    Q_EMIT rowsChanged();
}

void LibraryStore::setSelection(std::set<std::string> selection) {
    if (assign(selection_, std::move(selection))) Q_EMIT selectionChanged();
}

void LibraryStore::setWaitingForAudio(std::vector<ProbeHandle> handles) {
    waitingForAudio_ = std::move(handles);
    Q_EMIT waitingForAudioChanged();
}

// Turns a read error into text. The scan's worker calls this too, and an exception leaving that
// thread would end the process.
LibraryStore::HistoryReading LibraryStore::readHistory(const HistoryStore& store) {
    HistoryReading reading;
    try {
        reading.records = store.read();
    } catch (const std::exception& error) {
        reading.unreadable = error.what();
    }
    return reading;
}

void LibraryStore::applyHistory(HistoryReading reading) {
    // Counted even when nothing changes: a scan that started earlier compares this number and
    // drops its own reading.
    ++historyApplied_;
    // Tests `unreadable` before the next line moves it away. An unreadable history keeps the
    // records already held; a readable one clears the earlier error.
    const bool historyMoved = !reading.unreadable && assign(history_, std::move(reading.records));
    const bool unreadableMoved = assign(historyUnreadable_, std::move(reading.unreadable));
    if (historyMoved) Q_EMIT historyChanged();
    if (unreadableMoved) Q_EMIT historyUnreadableChanged();
}

void LibraryStore::reloadHistory() {
    applyHistory(readHistory(historyStore_));
}

std::vector<std::string> LibraryStore::runningHosts() const {
    return dependencies_.runningHosts ? dependencies_.runningHosts() : std::vector<std::string>{};
}

void LibraryStore::clearFilters() {
    bool changed = false;
    // `|=` evaluates its right side each time, so all eight filters are reset and one pair of
    // signals follows. The search and the sort order stay.
    changed |= assign(formats_, {});
    changed |= assign(kinds_, {});
    changed |= assign(architectures_, {});
    changed |= assign(scopes_, {});
    changed |= assign(vendors_, {});
    changed |= assign(onlyProblems_, false);
    changed |= assign(onlyVersionMismatch_, false);
    changed |= assign(onlyDuplicates_, false);
    if (!changed) return;
    Q_EMIT filtersChanged();
    Q_EMIT rowsChanged();
}

// ---- The scan ----

void LibraryStore::scan(std::function<void()> completion) {
    // Calls back at once, before the running scan has delivered its result; `scanAfterChange` is
    // the way to wait for a fresh scan.
    if (isScanning_) {
        if (completion) completion();
        return;
    }
    isScanning_ = true;
    const bool progressMoved = assign(progress_, Progress{});
    Q_EMIT isScanningChanged();
    if (progressMoved) Q_EMIT progressChanged();

    // Assigning to a thread that is still joinable would end the process.
    if (scanThread_.joinable()) scanThread_.join(); // the last scan's worker, already done with its work
    // The worker reaches the store only through calls queued to it: Qt drops those of an object that is gone, and
    // the destructor waits for the worker, so no call is made on a destroyed store.
    scanThread_ =
        std::thread([this, scanner = dependencies_.scanner, context = dependencies_.context, history = historyStore_,
                     historyApplied = historyApplied_, completion = std::move(completion)]() mutable {
            // Runs on the scan's threads, so it touches no member itself and passes both counts by
            // value to the object's own thread.
            const PluginScanner::Progress progress = [this](std::size_t done, std::size_t total) {
                QMetaObject::invokeMethod(
                    this,
                    [this, done, total] {
                        // Reports may arrive late or out of order: the progress only moves forward.
                        if (done <= progress_.done) return;
                        progress_ = Progress{done, total};
                        Q_EMIT progressChanged();
                    },
                    Qt::QueuedConnection);
            };
            ScanResult result = scanner ? scanner(context, progress) : ScanResult{};
            // Read here, after the folders: a long history costs the main thread nothing.
            std::optional<HistoryReading> records = readHistory(history);
            QMetaObject::invokeMethod(
                this,
                [this, result = std::move(result), records = std::move(records), historyApplied,
                 completion = std::move(completion)]() mutable {
                    // A history applied since the scan began may have been read after it: that one stays.
                    if (historyApplied != historyApplied_) records.reset();
                    // The completion runs with the new state in place and `isScanning_` false, so
                    // it may start a scan itself; requests still waiting then stay queued until
                    // that one ends.
                    applyScan(std::move(result), std::move(records));
                    if (completion) completion();
                    startScanAfterChange();
                },
                Qt::QueuedConnection);
        });
}

void LibraryStore::scanAfterChange(std::function<void()> completion) {
    if (!isScanning_) {
        scan(std::move(completion));
        return;
    }
    // The running scan may have passed the changed folder already, so the request waits for the
    // next one. An empty completion becomes one that does nothing, because the entry itself asks
    // for the scan and is later called without a test.
    afterRunningScan_.push_back(completion ? std::move(completion) : [] {});
}

void LibraryStore::startScanAfterChange() {
    if (afterRunningScan_.empty() || isScanning_) return;
    // `std::exchange` empties the queue before the scan starts: three waiting requests share one
    // scan, and those arriving during it wait for the one after.
    scan([waiting = std::exchange(afterRunningScan_, {})] {
        for (const auto& completion : waiting) completion();
    });
}

void LibraryStore::applyScan(ScanResult result, std::optional<HistoryReading> history) {
    Products products = std::move(result.products);
    // The files are read back below: what is still on its way to them goes first. The new products take their
    // kinds from the answers read.
    probeWriter_->flush();
    answerWriter_->flush();
    pendingKinds_.clear();
    kindsTimer_.stop();
    // A map whose write failed is still due, and the file does not hold it yet: the map stays as it is. So does a
    // map whose file cannot be read now.
    ProbeStore::Results probeResults =
        probeWriter_->unwritten() ? probeResults_ : probeWriter_->load().value_or(probeResults_);
    ProbeStore::Results answers = answerWriter_->unwritten() ? answers_ : answerWriter_->load().value_or(answers_);
    // Answers saved while the scan ran were not in the file when the scanner read it.
    applyAnswers(products, answers);

    // The selection keeps the ids that are still in the catalogue: with A and B selected and B
    // gone, A stays selected.
    std::set<std::string> selection;
    for (const PluginProduct& product : products)
        if (selection_.count(product.id)) selection.insert(product.id);

    // Compared after the answers were filled in, so a newly known kind counts as a change of the
    // products.
    const bool productsMoved = *products_ != products;
    if (productsMoved) products_ = std::make_shared<const Products>(std::move(products));
    receipts_ = std::move(result.receipts);
    const bool selectionMoved = assign(selection_, std::move(selection));
    // An absent reading, dropped because a newer one was applied, leaves the records and the error
    // alone. The error is moved on the next line, after this test.
    const bool historyMoved = history && !history->unreadable && assign(history_, std::move(history->records));
    const bool unreadableMoved = history && assign(historyUnreadable_, std::move(history->unreadable));
    if (history) ++historyApplied_;
    const bool resultsMoved = assign(probeResults_, std::move(probeResults));
    const bool answersMoved = assign(answers_, std::move(answers));
    // Cleared with the other fields before the first signal, so that a slot asking for a scan is
    // not turned away.
    isScanning_ = false;

    if (productsMoved) Q_EMIT productsChanged();
    Q_EMIT receiptsChanged();
    if (selectionMoved) Q_EMIT selectionChanged();
    if (historyMoved) Q_EMIT historyChanged();
    if (unreadableMoved) Q_EMIT historyUnreadableChanged();
    if (resultsMoved) Q_EMIT probeResultsChanged();
    if (answersMoved) Q_EMIT answersChanged();
    Q_EMIT isScanningChanged();
    if (productsMoved) Q_EMIT rowsChanged();
}

// Kinds that the scanner found stay; an instance without any takes those of the answer stored for
// its path, provided the answer has kinds and is still current for that file. In `applyScan` the
// list is not yet published, so no signal is needed here.
void LibraryStore::applyAnswers(Products& products, const ProbeStore::Results& answers) {
    if (answers.empty()) return;
    for (PluginProduct& product : products) {
        for (PluginInstance& instance : product.instances) {
            if (!instance.kinds.empty()) continue;
            const auto answer = answers.find(instance.path); // the exact path text
            if (answer == answers.end() || !answer->second.kinds || !answer->second.isCurrent(instance)) continue;
            instance.kinds = *answer->second.kinds;
        }
    }
}

} // namespace morvanel
