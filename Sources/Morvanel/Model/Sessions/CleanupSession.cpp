/*
 * Takes a cleanup from the choice of a goal, through a list of candidates, to the removal of the
 * chosen files. The constructor reads from the library what the goal step needs; review() then
 * evaluates the goal, preselects the ready candidates and resets the rest of the review's state.
 * The choice is kept as candidate identifiers and leftover paths, and forEachChosen and
 * chosenLeftoverItems narrow it to what may really go, so the counts, the size, the password
 * question and the removal all work from the same files. run() hands those paths to the engine,
 * and finishRun either brings the review back or records the removal and asks for a new scan.
 */
#include "Morvanel/Model/Sessions/CleanupSession.h"

#include "Morvanel/Model/App/HostApps.h"
#include "Morvanel/Model/Sessions/EngineJob.h"
#include "Morvanel/Model/Sessions/UninstallSession.h"
#include "Morvanel/Model/Text/Count.h"
#include "Morvanel/Model/Text/Texts.h"
#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Removal/AAXLeftovers.h"
#include "MorvanelCore/Removal/FormatCleanup.h"
#include "MorvanelCore/Removal/UninstallPlan.h"
#include "MorvanelCore/Testing/Testability.h"

#include <QPointer>

#include <algorithm>
#include <limits>

namespace morvanel {

namespace {

// The signal goes out only when the value differs and after the field holds it, so an observer
// that reads the field sees the new value, and one that sets the same value again causes no
// further signal.
template <typename T, typename Signal>
void assign(CleanupSession* self, T& field, T value, Signal signal) {
    if (field == value) return;
    field = std::move(value);
    Q_EMIT(self->*signal)();
}

bool hasFormat(const PluginProduct& product, PluginFormat format) {
    const auto formats = product.formats();
    return std::find(formats.begin(), formats.end(), format) != formats.end();
}

bool containsFolded(const std::string& text, const QString& query) {
    return QString::fromStdString(text).contains(query, Qt::CaseInsensitive);
}

} // namespace

const CleanupSession::Verdicts CleanupSession::toCheck{Verdict::keepsOlderVersion, Verdict::keepsIntelOnly,
                                                       Verdict::losesFormat};
// Also the gate in forEachChosen: a candidate with a verdict outside this set is never counted or
// removed, even when its identifier is in the chosen set.
const CleanupSession::Verdicts CleanupSession::selectable{Verdict::keepsOlderVersion, Verdict::keepsIntelOnly,
                                                          Verdict::losesFormat,       Verdict::ready,
                                                          Verdict::keptFailedTest,    Verdict::removesLastFormat};

// The path context is copied into the closure, so looking for leftovers later does not reach back
// into the store.
CleanupDependencies CleanupDependencies::live(const LibraryStore& store) {
    CleanupDependencies d;
    const PathContext context = store.dependencies().context;
    d.leftovers = [context](const std::vector<PluginProduct>& products) {
        return AAXLeftovers::find(products, context);
    };
    d.needsAdmin = [](const std::string& path) { return FileProbe::needsAdmin(path); };
    d.runningHosts = [] { return HostApps::running(); };
    d.engine = UninstallDependencies::live(context).engine;
    return d;
}

// A missing machine function means arm64, and a missing leftovers function means no leftovers. The
// foreign candidates found here are computed without test results and only tell whether that goal
// has anything to offer; evaluate() computes them again with the results.
CleanupSession::CleanupSession(LibraryStore& store, std::optional<CleanupDependencies> dependencies, QObject* parent)
    : QObject(parent), dependencies_(dependencies ? std::move(*dependencies) : CleanupDependencies::live(store)),
      machine_(store.dependencies().machine ? store.dependencies().machine() : CPUArch::arm64),
      id_(QUuid::createUuid()), store_(store), foreignLabel_(FormatCleanup::foreignLabel(machine_)),
      foreign_(FormatCleanup::foreignCandidates(store.products(), machine_, {})),
      leftovers_(dependencies_.leftovers ? dependencies_.leftovers(store.products()) : std::vector<AAXLeftover>{}),
      reductions_(ArmReductions::candidates(store.products(), store.probeResults(), machine_)) {}

// ---- Fields ----

void CleanupSession::setPhase(Phase phase) {
    assign(this, phase_, std::move(phase), &CleanupSession::phaseChanged);
}
void CleanupSession::setGoal(Goal goal) {
    assign(this, goal_, goal, &CleanupSession::goalChanged);
}
void CleanupSession::setKeptFormats(std::set<PluginFormat> formats) {
    assign(this, keptFormats_, std::move(formats), &CleanupSession::keptFormatsChanged);
}
void CleanupSession::setRemovedFormats(std::set<PluginFormat> formats) {
    assign(this, removedFormats_, std::move(formats), &CleanupSession::removedFormatsChanged);
}
void CleanupSession::setChosen(std::set<std::string> chosen) {
    assign(this, chosen_, std::move(chosen), &CleanupSession::chosenChanged);
}
void CleanupSession::setChosenLeftovers(std::set<std::string> paths) {
    assign(this, chosenLeftovers_, std::move(paths), &CleanupSession::chosenLeftoversChanged);
}
void CleanupSession::setFilter(std::string filter) {
    assign(this, filter_, std::move(filter), &CleanupSession::filterChanged);
}
void CleanupSession::setNotice(std::optional<std::string> notice) {
    assign(this, notice_, std::move(notice), &CleanupSession::noticeChanged);
}

// ---- Goal step ----

std::string CleanupSession::summary(const std::set<PluginFormat>& formats) {
    std::string out;
    // Walking the fixed list instead of the set gives the names in that list's order, whatever the
    // order of the set, and leaves out a format that is not interchangeable. An empty set gives an
    // empty text.
    for (PluginFormat format : FormatCleanup::interchangeable) {
        if (!formats.count(format)) continue;
        if (!out.empty()) out += ", ";
        out += label(format);
    }
    return out;
}

std::vector<PluginFormat> CleanupSession::availableFormats() const {
    const auto eligible = FormatCleanup::eligible(store_.products());
    std::vector<PluginFormat> out;
    for (PluginFormat format : FormatCleanup::interchangeable) {
        const bool inEligible = std::any_of(eligible.begin(), eligible.end(),
                                            [format](const PluginProduct& p) { return hasFormat(p, format); });
        // Every goal offers the formats that eligible products have. Removing formats also offers
        // one that no eligible product has, when some plug-in has only that format or, for AAX,
        // when leftovers are there, since these can be removed too.
        if (inEligible) {
            out.push_back(format);
        } else if (goal_ == Goal::removeFormats && (!FormatCleanup::standalone(store_.products(), format).empty() ||
                                                    (format == PluginFormat::aax && !leftovers_.empty()))) {
            out.push_back(format);
        }
    }
    return out;
}

int CleanupSession::pluginCount(PluginFormat format) const {
    const auto eligible = FormatCleanup::eligible(store_.products());
    return static_cast<int>(std::count_if(eligible.begin(), eligible.end(),
                                          [format](const PluginProduct& p) { return hasFormat(p, format); }));
}

// For the removal goal the text is joined from up to three parts, and a part with a count of zero
// is left out. With 12 eligible plug-ins, 1 that has only this format and 2 leftovers it reads "In
// 12 plugins, plus 1 plugin with only this format, plus 2 leftovers in the folder".
QString CleanupSession::countText(PluginFormat format) const {
    const int n = pluginCount(format);
    const QString base = localized("In %@", {Count::plugins(n)});
    if (goal_ != Goal::removeFormats) return base;
    std::vector<QString> parts;
    if (n > 0) parts.push_back(Count::plugins(n));
    const auto s = static_cast<long long>(FormatCleanup::standalone(store_.products(), format).size());
    if (s > 0)
        parts.push_back(s == 1 ? localized("1 plugin with only this format")
                               : localized("%lld plugins with only this format", {s}));
    // The "In" goes to whichever part comes first. Leftovers are added after this step, so when
    // they are the only part their text stands without it.
    if (!parts.empty()) parts.front() = localized("In %@", {parts.front()});
    if (format == PluginFormat::aax && !leftovers_.empty()) {
        const auto l = static_cast<long long>(leftovers_.size());
        parts.push_back(l == 1 ? localized("1 leftover in the folder")
                               : localized("%lld leftovers in the folder", {l}));
    }
    if (parts.empty()) return base;
    QString text = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) text = localized("%@, plus %@", {text, parts[i]});
    return text;
}

// The format goals need at least one format ticked; the other two need something found when the
// session was set up or since. The return after the switch covers only a value outside the
// enumeration.
bool CleanupSession::canContinue() const {
    switch (goal_) {
    case Goal::keepFormats: return !keptFormats_.empty();
    case Goal::removeFormats: return !removedFormats_.empty();
    case Goal::nativeOnly: return !foreign_.empty();
    case Goal::removeIntelPart: return !reductions_.empty();
    }
    return false;
}

QString CleanupSession::reviewTitle() const {
    switch (goal_) {
    case Goal::keepFormats: return localized("Keeping %@", {summary(keptFormats_)});
    case Goal::removeFormats: return localized("Removing %@", {summary(removedFormats_)});
    case Goal::nativeOnly: return localized("Removing %@ versions", {foreignLabel_});
    case Goal::removeIntelPart: return localized("Removing the Intel part");
    }
    return {};
}

QString CleanupSession::nothingToRemove() const {
    switch (goal_) {
    case Goal::keepFormats: return localized("No plugin has formats beyond the ones you chose.");
    case Goal::removeFormats: return localized("No plugin has these formats.");
    case Goal::nativeOnly: return localized("No plugin has %@ versions to remove.", {foreignLabel_});
    case Goal::removeIntelPart: return localized("No plugin has an Intel part to remove.");
    }
    return {};
}

// This title goes into the uninstall plan, so it is worded in the past tense, unlike the title
// shown during the review.
QString CleanupSession::historyTitle() const {
    switch (goal_) {
    case Goal::keepFormats: return localized("Format Cleanup: kept %@", {summary(keptFormats_)});
    case Goal::removeFormats: return localized("Format Cleanup: removed %@", {summary(removedFormats_)});
    case Goal::nativeOnly: return localized("Format Cleanup: removed %@ versions", {foreignLabel_});
    case Goal::removeIntelPart: return localized("Format Cleanup: removed the Intel part");
    }
    return {};
}

// ---- Review and selection ----

std::vector<CleanupCandidate> CleanupSession::evaluate() const {
    // Products and test results are read from the store on each call, so a review started after a
    // scan or a test takes the new state into account. Removing the Intel part gives no candidates
    // here, because its items are held as reductions instead.
    const auto& products = store_.products();
    const auto& tests = store_.probeResults();
    switch (goal_) {
    case Goal::keepFormats: return FormatCleanup::candidates(products, FormatCleanup::Keeping{keptFormats_}, tests);
    case Goal::removeFormats:
        return FormatCleanup::candidates(products, FormatCleanup::Removing{removedFormats_}, tests);
    case Goal::nativeOnly: return FormatCleanup::foreignCandidates(products, machine_, tests);
    case Goal::removeIntelPart: return {};
    }
    return {};
}

void CleanupSession::review() {
    if (goal_ == Goal::removeIntelPart) reviewReductions();
    std::vector<CleanupCandidate> candidates = evaluate();
    std::set<std::string> chosen;
    // Only the ready verdict is chosen in advance; every other selectable candidate has to be
    // picked by the user.
    for (const auto& candidate : candidates)
        if (candidate.verdict == Verdict::ready) chosen.insert(candidate.id());
    std::set<std::string> admin;
    // All files that could be removed are asked about, not just the chosen ones, so needsPassword
    // can follow each change of the selection with a lookup in this set and without touching the
    // disk again.
    if (dependencies_.needsAdmin) {
        for (const auto& candidate : candidates)
            for (const auto& file : candidate.removed)
                if (dependencies_.needsAdmin(file.path)) admin.insert(file.path);
        for (const auto& leftover : leftovers_)
            if (dependencies_.needsAdmin(leftover.path)) admin.insert(leftover.path);
        for (const auto& reduction : reductions_)
            if (dependencies_.needsAdmin(reduction.instance.path)) admin.insert(reduction.instance.path);
    }
    std::vector<std::string> hosts =
        dependencies_.runningHosts ? dependencies_.runningHosts() : std::vector<std::string>{};
    // Every field first, then the signals, so no observer sees half a review.
    const bool candidatesDiffer = candidates_ != candidates;
    // These comparisons must come before the assignments below, which overwrite the old values and
    // leave the locals moved from.
    const bool chosenDiffers = chosen_ != chosen;
    const bool leftoversDiffer = !chosenLeftovers_.empty();
    const bool adminDiffers = adminPaths_ != admin;
    const bool hostsDiffer = runningHosts_ != hosts;
    const bool filterDiffers = !filter_.empty();
    const bool noticeDiffers = notice_.has_value();
    const bool phaseDiffers = !(phase_ == Phase::reviewing());
    candidates_ = std::move(candidates);
    chosen_ = std::move(chosen);
    chosenLeftovers_.clear();
    adminPaths_ = std::move(admin);
    runningHosts_ = std::move(hosts);
    filter_.clear();
    notice_.reset();
    phase_ = Phase::reviewing();
    if (candidatesDiffer) Q_EMIT candidatesChanged();
    if (chosenDiffers) Q_EMIT chosenChanged();
    if (leftoversDiffer) Q_EMIT chosenLeftoversChanged();
    if (adminDiffers) Q_EMIT adminPathsChanged();
    if (hostsDiffer) Q_EMIT runningHostsChanged();
    if (filterDiffers) Q_EMIT filterChanged();
    if (noticeDiffers) Q_EMIT noticeChanged();
    if (phaseDiffers) Q_EMIT phaseChanged();
}

QString CleanupSession::query() const {
    // Tabs and the blanks of every width (no-break ones too); a line break typed or pasted into the search stays
    // part of it.
    const auto blank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    const QString text = QString::fromStdString(filter_);
    // The two ends move inwards until each meets a character that is not blank: for two blanks,
    // "Reverb" and one blank, first becomes 2 and end 8, which gives six characters. A filter of
    // blanks alone gives an empty text, which the callers take as no filter.
    qsizetype first = 0, end = text.size();
    while (first < end && blank(text[first])) ++first;
    while (end > first && blank(text[end - 1])) --end;
    return text.mid(first, end - first);
}

std::vector<std::size_t> CleanupSession::candidateIndices(const Verdicts& verdicts) const {
    const QString q = query();
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
        const CleanupCandidate& candidate = candidates_[i];
        if (!verdicts.count(candidate.verdict)) continue;
        // A match in either the name or the vendor is enough, and an empty query lets every
        // candidate through.
        if (!q.isEmpty() && !containsFolded(candidate.product.name, q) && !containsFolded(candidate.product.vendor, q))
            continue;
        out.push_back(i);
    }
    return out;
}

std::vector<CleanupCandidate> CleanupSession::candidates(const Verdicts& verdicts) const {
    std::vector<CleanupCandidate> out;
    for (const std::size_t i : candidateIndices(verdicts)) out.push_back(candidates_[i]);
    return out;
}

// Adds to the choice rather than replacing it, and reaches only candidates that the search filter
// shows.
void CleanupSession::select(const Verdicts& verdicts) {
    std::set<std::string> chosen = chosen_;
    for (const auto& candidate : candidates(verdicts)) chosen.insert(candidate.id());
    setChosen(std::move(chosen));
}

// Takes back only what the filter shows; a chosen candidate that is hidden stays chosen and is
// still removed by run(). Both new sets are complete before the first signal goes out.
void CleanupSession::deselectVisible() {
    std::set<std::string> chosen = chosen_;
    for (const auto& candidate : candidates(selectable)) chosen.erase(candidate.id());
    std::set<std::string> paths = chosenLeftovers_;
    for (const auto& leftover : visibleLeftovers()) paths.erase(leftover.path);
    setChosen(std::move(chosen));
    setChosenLeftovers(std::move(paths));
}

// Tells whether leftovers take part at all, which is the case only while AAX is among the formats
// being removed. Otherwise leftover paths still in the choice have no effect.
bool CleanupSession::leftoversCount() const {
    return goal_ == Goal::removeFormats && removedFormats_.count(PluginFormat::aax) > 0;
}

std::vector<AAXLeftover> CleanupSession::visibleLeftovers() const {
    if (!leftoversCount()) return {};
    const QString q = query();
    std::vector<AAXLeftover> out;
    for (const auto& leftover : leftovers_)
        if (q.isEmpty() || containsFolded(leftover.name(), q)) out.push_back(leftover);
    return out;
}

// Returns the installed files that need this leftover and would stay after the removal. If two
// files need it and the chosen candidates remove one, the other is returned and blocks it; an
// empty result means the leftover may go.
std::vector<PluginInstance> CleanupSession::blockers(const AAXLeftover& leftover) const {
    std::set<std::string> removed;
    for (const auto& candidate : chosenCandidates())
        for (const auto& file : candidate.removed) removed.insert(file.path);
    std::vector<PluginInstance> out;
    for (const auto& user : leftover.neededBy)
        if (!removed.count(user.path)) out.push_back(user);
    return out;
}

// The result depends on the candidates chosen at this moment: choosing more of them afterwards can
// free further leftovers, which need another call to be selected.
void CleanupSession::selectLeftovers() {
    std::set<std::string> paths = chosenLeftovers_;
    for (const auto& leftover : visibleLeftovers())
        if (blockers(leftover).empty()) paths.insert(leftover.path);
    setChosenLeftovers(std::move(paths));
}

// The search filter plays no part here, so chosen candidates that are hidden count too. An
// identifier in the choice that matches no current candidate is passed over.
void CleanupSession::forEachChosen(const std::function<void(const CleanupCandidate&)>& visit) const {
    for (const auto& candidate : candidates_)
        if (selectable.count(candidate.verdict) && chosen_.count(candidate.id())) visit(candidate);
}

std::vector<CleanupCandidate> CleanupSession::chosenCandidates() const {
    std::vector<CleanupCandidate> out;
    forEachChosen([&out](const CleanupCandidate& candidate) { out.push_back(candidate); });
    return out;
}

std::vector<AAXLeftover> CleanupSession::chosenLeftoverItems() const {
    if (!leftoversCount()) return {};
    std::vector<AAXLeftover> out;
    // The blockers are checked again because a candidate may have been deselected since the
    // leftover was chosen. Its path stays in the set, so it counts again as soon as the candidate
    // is chosen once more.
    for (const auto& leftover : leftovers_)
        if (chosenLeftovers_.count(leftover.path) && blockers(leftover).empty()) out.push_back(leftover);
    return out;
}

// ---- Counts and totals ----

bool CleanupSession::keptOpens(const PluginInstance& instance) const {
    // A file counts as opening only on the strength of a finished test: one that the probe
    // refuses, one being tested now, and one with no result or with a result for an earlier state
    // of the file all count as not opening.
    if (probeRefusal(instance, machine_)) return false;
    if (store_.activeProbes().count(instance.path)) return false;
    const auto found = store_.probeResults().find(instance.path);
    if (found == store_.probeResults().end() || !found->second.isCurrent(instance)) return false;
    return found->second.outcome != ProbeResult::Outcome::failed;
}

int CleanupSession::untestedChosenCount() const {
    int n = 0;
    forEachChosen([&](const CleanupCandidate& candidate) {
        // With nothing kept there is no file whose test could matter. Otherwise one opening file
        // is enough: a candidate that keeps two files, one of which opens, is not counted.
        if (candidate.kept.empty()) return;
        const bool anyOpens = std::any_of(candidate.kept.begin(), candidate.kept.end(),
                                          [this](const PluginInstance& file) { return keptOpens(file); });
        if (!anyOpens) ++n;
    });
    return n;
}

int CleanupSession::vanishingChosenCount() const {
    int n = 0;
    // The comparison adds 1 when it holds and 0 when it does not.
    forEachChosen([&n](const CleanupCandidate& candidate) { n += candidate.verdict == Verdict::removesLastFormat; });
    return n;
}

int CleanupSession::chosenFormatCount() const {
    int n = 0;
    // Counts files to remove, leftovers not included: one candidate losing two files and another
    // losing one give 3.
    forEachChosen([&n](const CleanupCandidate& candidate) { n += static_cast<int>(candidate.removed.size()); });
    return n;
}

// This one list feeds both the password question and the uninstall plan, so the two cannot
// disagree about what is removed. Leftovers come after the plug-in files.
std::vector<std::string> CleanupSession::chosenPaths() const {
    std::vector<std::string> out;
    forEachChosen([&out](const CleanupCandidate& candidate) {
        for (const auto& file : candidate.removed) out.push_back(file.path);
    });
    for (const auto& leftover : chosenLeftoverItems()) out.push_back(leftover.path);
    return out;
}

int64_t CleanupSession::totalSize() const {
    // Saturating, as each candidate's own sum is.
    constexpr int64_t top = std::numeric_limits<int64_t>::max();
    int64_t total = 0;
    const auto add = [&total](int64_t bytes) {
        if (bytes <= 0) return;
        // Comparing with the room left avoids the overflow itself: with 10 bytes of room, adding
        // 25 gives the maximum. Skipping sizes of zero or less keeps the total from falling, so
        // the subtraction cannot overflow either.
        total = bytes > top - total ? top : total + bytes;
    };
    forEachChosen([&add](const CleanupCandidate& candidate) { add(candidate.removedSize()); });
    for (const auto& leftover : chosenLeftoverItems()) add(leftover.sizeBytes);
    return total;
}

bool CleanupSession::needsPassword() const {
    if (adminPaths_.empty()) return false;
    const auto paths = chosenPaths();
    return std::any_of(paths.begin(), paths.end(), [this](const std::string& path) { return adminPaths_.count(path); });
}

// ---- Removal ----

void CleanupSession::back() {
    // Only the phase changes; the goal and the choices stay as they are until the next review
    // replaces the choices.
    setPhase(Phase::choosing());
}

void CleanupSession::run(std::function<void()> completion) {
    // A second call during a removal does nothing, and its completion is not called.
    if (phase_ == Phase::running()) return;
    const bool noticeMoved = notice_.has_value();
    phase_ = Phase::running();
    notice_.reset();
    Q_EMIT phaseChanged();
    if (noticeMoved) Q_EMIT noticeChanged();

    std::shared_ptr<UninstallEngine> engine =
        dependencies_.engine ? dependencies_.engine(store_.dependencies().context) : nullptr;
    // The title and the paths are put into the plan by value here, so a later change of the choice
    // does not reach it. The completion travels with the callback and is called by finishRun.
    runUninstallPlan(this, std::move(engine), UninstallPlan(historyTitle().toStdString(), chosenPaths()),
                     [completion = std::move(completion)](CleanupSession& self, std::optional<UninstallReport> report,
                                                          std::optional<std::string> failure) mutable {
                         self.finishRun(std::move(report), std::move(failure), std::move(completion));
                     });
}

void CleanupSession::finishRun(std::optional<UninstallReport> report, std::optional<std::string> failure,
                               std::function<void()> completion) {
    if (!report) {
        // Nothing was moved: the review comes back with every choice as it was, and no scan follows.
        const bool noticeMoved = notice_ != failure;
        phase_ = Phase::reviewing();
        // run() cleared the notice, so a failure text is normally a change and is signalled.
        // Without a report the completion is called right here.
        notice_ = std::move(failure);
        Q_EMIT phaseChanged();
        if (noticeMoved) Q_EMIT noticeChanged();
        if (completion) completion();
        return;
    }
    // The store must get the record before the next line moves the report into the phase.
    if (report->record) store_.removed(*report->record);
    setPhase(Phase::finished(std::move(*report)));
    // A scan already running may have read the folders before the removal: wait for one that sees it.
    QPointer<CleanupSession> self(this);
    // The completion waits for the scan, so its caller finds the library up to date. If the
    // session is destroyed before then, the guarded pointer is null and the completion is dropped.
    store_.scanAfterChange([self, completion = std::move(completion)] {
        if (self && completion) completion();
    });
}

} // namespace morvanel
