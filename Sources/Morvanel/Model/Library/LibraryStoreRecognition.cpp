// Kind recognition: the test host is asked, one file at a time, whether a plug-in is an instrument or an effect;
// each answer goes to kinds.json and into the products at once. The loop runs on the main thread, driven by the
// ends of the queries.

#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Model/Library/ProbeFollower.h"
#include "Morvanel/Model/Text/Texts.h"
#include "MorvanelCore/Testing/Testability.h"

#include <QMetaObject>

namespace morvanel {
namespace {

template <typename T>
bool assign(T& field, T value) {
    if (field == value) return false;
    field = std::move(value);
    return true;
}

} // namespace

/// One recognition: its files, fixed at the start, where it stands, and its activity.
struct LibraryStore::RecognitionRun {
    std::vector<PluginInstance> files;
    size_t next = 0;
    std::vector<std::string> silent; ///< names of the files that gave no kinds
    std::shared_ptr<void> activity;
};

std::vector<PluginInstance> LibraryStore::toRecognize() const {
    std::vector<PluginInstance> files;
    const CPUArch arch = machine();
    for (const PluginProduct& product : *products_)
        if (std::optional<PluginInstance> file = copyToRecognize(product, answers_, arch)) files.push_back(*file);
    return files;
}

void LibraryStore::recognizeKinds() {
    std::vector<PluginInstance> files = toRecognize();
    if (recognition_ || files.empty()) return;

    const bool noticeMoved = assign(recognitionNotice_, std::optional<std::string>());
    const bool stopMoved = assign(stopsRecognizing_, false);
    recognition_ = Recognition{static_cast<int>(files.size()), 0, {}};
    if (noticeMoved) Q_EMIT recognitionNoticeChanged();
    if (stopMoved) Q_EMIT stopsRecognizingChanged();
    Q_EMIT recognitionChanged();

    auto run = std::make_shared<RecognitionRun>();
    run->files = std::move(files);
    if (dependencies_.activity) run->activity = dependencies_.activity("Reading plugin types");
    recognizeNext(std::move(run));
}

void LibraryStore::recognizeNext(std::shared_ptr<RecognitionRun> run) {
    // A stop skips every remaining file.
    if (stopsRecognizing_ || run->next >= run->files.size()) {
        endRecognition(std::move(run));
        return;
    }
    const PluginInstance& file = run->files[run->next];
    if (recognition_) {
        Recognition moved = *recognition_;
        moved.current = file.fileName + " · " + label(file.format);
        setRecognition(moved);
    }
    recognize(file, /*forcesRosetta*/ false, [this, run](QueryEnd end) {
        const PluginInstance& file = run->files[run->next];
        if (end != QueryEnd::answered && !stopsRecognizing_ && canRetryWithRosetta(file, machine())) {
            recognize(file, /*forcesRosetta*/ true, [this, run](QueryEnd retried) { countRecognized(run, retried); });
            return;
        }
        countRecognized(run, end);
    });
}

void LibraryStore::countRecognized(std::shared_ptr<RecognitionRun> run, QueryEnd end) {
    // A query killed by the stop is neither counted nor listed. One whose answer came before the stop was handled
    // is done: its answer is stored, so it counts, whichever of the two the event loop took first.
    if (end != QueryEnd::cutShort) {
        if (recognition_) {
            Recognition moved = *recognition_;
            ++moved.done;
            setRecognition(moved);
        }
        if (end == QueryEnd::silent) run->silent.push_back(run->files[run->next].fileName);
    }
    ++run->next;
    // The next file on a fresh turn of the event loop: files refused at once do not pile up on the stack.
    QMetaObject::invokeMethod(
        this, [this, run = std::move(run)]() mutable { recognizeNext(std::move(run)); }, Qt::QueuedConnection);
}

void LibraryStore::endRecognition(std::shared_ptr<RecognitionRun> run) {
    // The end of the work: every answer is in the products and on disk before the recognition says it is over.
    applyPendingKinds();
    answerWriter_->flush();
    const int total = static_cast<int>(run->files.size());
    std::string notice;
    if (stopsRecognizing_)
        notice = localized("Recognition stopped: %lld of %lld done.", {recognition_ ? recognition_->done : 0, total})
                     .toStdString();
    else
        notice = recognitionSummary(total, run->silent);
    leftByNotice_.clear();
    for (const PluginInstance& file : toRecognize()) leftByNotice_.insert(file.path);
    const bool noticeMoved = assign(recognitionNotice_, std::optional<std::string>(std::move(notice)));
    const bool recognitionMoved = assign(recognition_, std::optional<Recognition>());
    if (noticeMoved) Q_EMIT recognitionNoticeChanged();
    if (recognitionMoved) Q_EMIT recognitionChanged();
    run->activity.reset();
}

void LibraryStore::stopRecognizing() {
    setStopsRecognizing(true);
    // The killed query ends without an answer; the loop then stops.
    if (runningRecognition_) runningRecognition_->stop();
}

void LibraryStore::recognize(const PluginInstance& instance, bool forcesRosetta, std::function<void(QueryEnd)> done) {
    const std::string path = instance.path;
    // A file refused without a host is done and silent, as one whose host gave no kinds.
    if (activeProbes_.count(path)) return done(QueryEnd::silent);
    const std::optional<ProbeLaunch> plan =
        ProbeLaunch::plan(instance, hostPath(), machine(), /*checkOnly*/ false, /*kindOnly*/ true, forcesRosetta);
    if (!plan || !dependencies_.probeRunner) return done(QueryEnd::silent);
    setActiveProbe(path, ProbePhase::opening);
    const ProbeHandle handle = dependencies_.probeRunner(*plan, instance.modified, PluginProbe::timeout);
    setRunningRecognition(handle);
    auto end = std::make_shared<QueryEnd>(QueryEnd::cutShort);
    ProbeFollower::follow(
        this, handle,
        [this, path, end](const ProbeEvent& event) {
            if (event.kind == ProbeEvent::Kind::finished)
                *end = recordAnswer(*event.result, path) ? QueryEnd::answered : QueryEnd::silent;
        },
        [this, path, end, done = std::move(done)] {
            setRunningRecognition(std::nullopt);
            setActiveProbe(path, std::nullopt);
            done(*end);
        });
}

bool LibraryStore::recordAnswer(const ProbeResult& result, const std::string& path) {
    if (const auto found = answers_.find(path); found == answers_.end() || found->second != result) {
        answers_[path] = result;
        Q_EMIT answersChanged();
    }
    // A kinds file that cannot be written keeps the answers in memory until the next scan.
    answerWriter_->changed();
    if (!result.kinds) return false;

    pendingKinds_[path] = *result.kinds;
    // An answer goes into the products at once, unless others went in within the interval: then it waits for the
    // rest of the interval, together with the answers after it.
    if (kindsTimer_.isActive()) return true;
    const qint64 since = kindsApplied_.isValid() ? kindsApplied_.elapsed() : StoreWriter::kInterval.count();
    if (since >= StoreWriter::kInterval.count())
        applyPendingKinds();
    else
        kindsTimer_.start(static_cast<int>(StoreWriter::kInterval.count() - since));
    return true;
}

void LibraryStore::applyPendingKinds() {
    kindsTimer_.stop();
    if (pendingKinds_.empty()) return;
    Products products = *products_;
    for (PluginProduct& product : products)
        for (PluginInstance& instance : product.instances)
            if (const auto found = pendingKinds_.find(instance.path); found != pendingKinds_.end())
                instance.kinds = found->second;
    pendingKinds_.clear();
    kindsApplied_.start();
    setProducts(std::move(products));
}

void LibraryStore::settleNotice() {
    if (!recognitionNotice_ || recognition_) return;
    for (const PluginInstance& file : toRecognize())
        if (!leftByNotice_.count(file.path)) return setRecognitionNotice(std::nullopt);
}

std::string LibraryStore::recognitionSummary(int total, const std::vector<std::string>& silent) {
    std::string summary =
        localized("Recognized: %lld of %lld.", {total - static_cast<int>(silent.size()), total}).toStdString();
    if (silent.empty()) return summary;
    std::string names;
    for (size_t i = 0; i < silent.size() && i < 3; ++i) names += (i ? ", " : "") + silent[i];
    if (silent.size() >= 4) names += "…";
    return summary + " " + localized("No answer from %@", {names}).toStdString();
}

} // namespace morvanel
