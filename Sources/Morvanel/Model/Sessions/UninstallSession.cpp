/*
 * Carries one uninstall from the user's choice to the finished removal. Choices are kept as sets
 * of paths, and the plan, its size and the need for a password are worked out from them on each
 * read. `prepare` sends the search to an engine job whose result comes back through
 * `applyRelated`, which fills in the default choices once and then releases the waiting
 * completions. `run` sends a plan of the chosen paths to a second job, and `finishRun` either
 * returns to the review or hands the record to the store and asks for a scan. State is stored
 * before the signals that announce it.
 */
#include "Morvanel/Model/Sessions/UninstallSession.h"

#include "Morvanel/Model/App/HostApps.h"
#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Model/Sessions/EngineJob.h"
#include "Morvanel/Model/Text/Count.h"
#include "MorvanelCore/Platform/CodeSignatureVerifier.h"
#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Platform/OsascriptRunner.h"
#include "MorvanelCore/Platform/SystemTrash.h"
#include "MorvanelCore/Removal/RelatedFinder.h"
#include "MorvanelCore/Removal/UninstallPlan.h"

#include <QPointer>

#include <map>
#include <utility>

namespace morvanel {
namespace {

// Compares before it stores, so a caller can signal on the result: putting {a, b} over {a, b}
// returns false and leaves the field alone.
template <typename T>
bool assign(T& field, T value) {
    if (field == value) return false;
    field = std::move(value);
    return true;
}

bool isServiceKind(RelatedKind kind) {
    return kind == RelatedKind::service || kind == RelatedKind::helper;
}

/// `path` is `folder` or lies inside it.
bool isAtOrInside(const std::string& path, const std::string& folder) {
    if (path == folder) return true;
    // A path no longer than the folder is rejected here, which keeps the index in the next line
    // within the text.
    if (folder.empty() || path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
    // A shared beginning is not enough: for the folder "/a/b", the path "/a/bc" has 'c' at index 4
    // and lies outside, while "/a/b/c" has '/' there. A folder that ends in '/' has already closed
    // its last name.
    return folder.back() == '/' || path[folder.size()] == '/';
}

} // namespace

UninstallDependencies UninstallDependencies::live(PathContext context) {
    // The three functions start empty and are set below. They capture nothing, since the context
    // is passed in on each call.
    UninstallDependencies d{std::move(context), {}, {}, {}};
    d.finder = [](const PathContext& context, const ReceiptIndex& receipts, const std::vector<PluginProduct>& library,
                  const std::vector<PluginProduct>& targets) {
        return RelatedFinder(context, receipts, library).find(targets);
    };
    d.engine = [](const PathContext& context) {
        return std::make_unique<UninstallEngine>(context, std::make_shared<SystemTrash>(),
                                                 std::make_shared<OsascriptRunner>(true),
                                                 std::make_shared<CodesignChecker>());
    };
    d.running = [] { return HostApps::running(); };
    return d;
}

UninstallSession::UninstallSession(std::vector<PluginProduct> products, LibraryStore& store,
                                   std::optional<std::string> onlyPath, QObject* parent)
    : UninstallSession(std::move(products), store, std::move(onlyPath),
                       UninstallDependencies::live(store.dependencies().context), parent) {}

UninstallSession::UninstallSession(std::vector<PluginProduct> products, LibraryStore& store,
                                   std::optional<std::string> onlyPath, UninstallDependencies dependencies,
                                   QObject* parent)
    : QObject(parent), id_(UUID::random()), products_(std::move(products)), store_(store),
      dependencies_(std::move(dependencies)) {
    for (const PluginInstance& instance : instances()) {
        if (!onlyPath) chosenInstances_.insert(instance.path);
        // `needsPassword` reads this set instead of probing the disk on each call.
        if (FileProbe::needsAdmin(instance.path)) instanceNeedsAdmin_.insert(instance.path);
    }
    // The path is taken as given and not looked up among the products' files, so the caller must
    // pass one of them.
    if (onlyPath) {
        chosenInstances_ = {*onlyPath};
        mode_ = Mode::formatsOnly;
    }
}

UninstallSession::~UninstallSession() = default;

// ---- Fields ----

void UninstallSession::setMode(Mode mode) {
    if (assign(mode_, mode)) Q_EMIT modeChanged();
}

void UninstallSession::setChosenInstances(std::set<std::string> paths) {
    if (assign(chosenInstances_, std::move(paths))) Q_EMIT chosenInstancesChanged();
}

void UninstallSession::setInstanceChosen(const std::string& path, bool on) {
    // Edits a copy and goes through the setter, so adding a path already chosen, or removing one
    // that is not, sends no signal.
    std::set<std::string> paths = chosenInstances_;
    if (on)
        paths.insert(path);
    else
        paths.erase(path);
    setChosenInstances(std::move(paths));
}

void UninstallSession::setChosenRelated(std::set<std::string> paths) {
    if (assign(chosenRelated_, std::move(paths))) Q_EMIT chosenRelatedChanged();
}

void UninstallSession::setRelatedChosen(const std::string& path, bool on) {
    // Any path is accepted here; `chosenRelatedItems` later drops those the search did not report.
    std::set<std::string> paths = chosenRelated_;
    if (on)
        paths.insert(path);
    else
        paths.erase(path);
    setChosenRelated(std::move(paths));
}

void UninstallSession::setRunningHosts(std::vector<std::string> hosts) {
    if (assign(runningHosts_, std::move(hosts))) Q_EMIT runningHostsChanged();
}

void UninstallSession::setNotice(std::optional<std::string> notice) {
    if (assign(notice_, std::move(notice))) Q_EMIT noticeChanged();
}

// ---- Derived values ----

std::vector<PluginInstance> UninstallSession::instances() const {
    std::vector<PluginInstance> all;
    for (const PluginProduct& product : products_)
        all.insert(all.end(), product.instances.begin(), product.instances.end());
    return all;
}

// Walks the search's items rather than the chosen paths, so the order is the search's, and the
// list is empty until a result is there.
std::vector<RelatedItem> UninstallSession::chosenRelatedItems() const {
    std::vector<RelatedItem> chosen;
    if (!related_) return chosen;
    for (const RelatedItem& item : related_->items)
        if (chosenRelated_.count(item.path)) chosen.push_back(item);
    return chosen;
}

std::vector<std::string> UninstallSession::chosenPaths() const {
    // The related choice is ignored in this mode, and `chosenInstances_` in the other, where every
    // file goes. Neither set is cleared by `setMode`, so switching back finds the earlier choice.
    if (mode_ == Mode::formatsOnly) return {chosenInstances_.begin(), chosenInstances_.end()};
    std::vector<std::string> paths;
    for (const PluginInstance& instance : instances()) paths.push_back(instance.path);
    for (const RelatedItem& item : chosenRelatedItems()) paths.push_back(item.path);
    return paths;
}

std::vector<std::string> UninstallSession::plannedPaths() const {
    // Uses the same reduction as the plan built in `run`, so what is shown matches what is asked
    // for; the title plays no part here.
    return UninstallPlan({}, chosenPaths()).paths;
}

int64_t UninstallSession::totalSize() const {
    // The size of each chosen path; a path inside another planned one moves with it and is counted by it.
    std::map<std::string, int64_t> sizes;
    // `emplace` keeps the first size when a path comes up twice.
    for (const PluginInstance& instance : instances())
        if (mode_ == Mode::complete || chosenInstances_.count(instance.path))
            sizes.emplace(instance.path, instance.sizeBytes);
    if (mode_ == Mode::complete)
        for (const RelatedItem& item : chosenRelatedItems()) sizes.emplace(item.path, item.sizeBytes);
    int64_t total = 0;
    // With "/a" of 10 bytes and "/a/b" of 4 both chosen, the plan keeps only "/a" and the total is
    // 10, not 14.
    for (const std::string& path : plannedPaths())
        if (const auto found = sizes.find(path); found != sizes.end()) total += found->second;
    return total;
}

bool UninstallSession::needsPassword() const {
    if (mode_ == Mode::formatsOnly) {
        for (const std::string& path : chosenInstances_)
            if (instanceNeedsAdmin_.count(path)) return true;
        return false;
    }
    // Every file is moved in mode `complete`, so a single one that needs rights decides it,
    // whatever `chosenInstances_` holds.
    if (!instanceNeedsAdmin_.empty()) return true;
    for (const RelatedItem& item : chosenRelatedItems())
        if (item.needsAdmin) return true;
    return false;
}

bool UninstallSession::touchesServices() const {
    if (mode_ != Mode::complete) return false;
    for (const RelatedItem& item : chosenRelatedItems())
        if (isServiceKind(item.kind)) return true;
    return false;
}

bool UninstallSession::removedServices() const {
    if (!touchesServices() || !report_ || !report_->record) return false;
    for (const RelatedItem& item : chosenRelatedItems()) {
        if (!isServiceKind(item.kind)) continue;
        // The plan may have moved only an enclosing folder: a helper at "/x/h" counts as removed
        // when the record lists "/x".
        for (const TrashedItem& moved : report_->record->items)
            if (isAtOrInside(item.path, moved.originalPath)) return true;
    }
    return false;
}

std::string UninstallSession::title() const {
    if (products_.size() == 1) return products_.front().name;
    return Count::plugins(static_cast<long long>(products_.size())).toStdString();
}

// ---- Operations ----

void UninstallSession::prepare(std::function<void()> completion) {
    // Asked again on each call, even when the related files are already known, since DAWs can open
    // or quit in between.
    setRunningHosts(dependencies_.running ? dependencies_.running() : std::vector<std::string>{});
    if (mode_ == Mode::formatsOnly || related_) {
        if (completion) completion();
        return;
    }
    // Queued before the test for a running search, so that a second caller is also told when that
    // search ends.
    if (completion) searchWaiters_.push_back(std::move(completion));
    // One search per session: a second request while it runs waits for the same result, so a late result can
    // never reset choices made after an earlier one.
    if (searching_) return;
    searching_ = true;

    // The captures copy these values now, on the calling thread, so the search itself reads
    // neither the session nor the store.
    runEngineJob(
        this,
        [finder = dependencies_.finder, context = dependencies_.context, receipts = store_.receipts(),
         library = store_.products(),
         targets = products_] { return finder ? finder(context, receipts, library, targets) : RelatedResult{}; },
        [](UninstallSession& self, EngineOutcome<RelatedResult> outcome) {
            // The search reports unreadable places itself; anything else leaves an empty result.
            self.applyRelated(outcome.result ? std::move(*outcome.result) : RelatedResult{});
        });
}

void UninstallSession::applyRelated(RelatedResult result) {
    // Cleared before the signals and waiters below, which may call back into this session.
    searching_ = false;
    if (!related_) {
        std::set<std::string> defaults;
        for (const RelatedItem& item : result.items)
            if (item.isSelectedByDefault()) defaults.insert(item.path);
        related_ = std::move(result);
        // The result and its default choices are both in place before either signal, so a slot
        // that reads derived values sees a matching pair.
        const bool choiceMoved = assign(chosenRelated_, std::move(defaults));
        Q_EMIT relatedChanged();
        if (choiceMoved) Q_EMIT chosenRelatedChanged();
    }
    // The list is emptied before the first call, so each waiter runs once. One that calls
    // `prepare` again finds `related_` set and gets its completion at once.
    for (const auto& waiter : std::exchange(searchWaiters_, {})) waiter();
}

void UninstallSession::run(std::function<void()> completion) {
    // A call during a removal is dropped together with its completion.
    if (phase_ == Phase::running) return;
    phase_ = Phase::running;
    const bool noticeMoved = assign(notice_, std::optional<std::string>{});
    Q_EMIT phaseChanged();
    if (noticeMoved) Q_EMIT noticeChanged();

    std::shared_ptr<UninstallEngine> engine =
        dependencies_.engine ? dependencies_.engine(dependencies_.context) : nullptr;
    // The plan takes the choice as it stands now; later changes to the sets do not reach the
    // removal under way.
    runUninstallPlan(this, std::move(engine), UninstallPlan(title(), chosenPaths()),
                     [completion = std::move(completion)](UninstallSession& self, std::optional<UninstallReport> report,
                                                          std::optional<std::string> failure) mutable {
                         self.finishRun(std::move(report), std::move(failure), std::move(completion));
                     });
}

void UninstallSession::finishRun(std::optional<UninstallReport> report, std::optional<std::string> failure,
                                 std::function<void()> completion) {
    // Without a report the session is open for review again, with the failure as its notice, and
    // `run` can be called once more.
    if (!report) {
        phase_ = Phase::reviewing;
        const bool noticeMoved = assign(notice_, std::move(failure));
        Q_EMIT phaseChanged();
        if (noticeMoved) Q_EMIT noticeChanged();
        if (completion) completion();
        return;
    }
    // Must come before the move in the next line, which empties `report`.
    if (report->record) store_.removed(*report->record);
    // Stored before the phase changes, so a slot on `phaseChanged` that sees `finished` can read
    // the report.
    report_ = std::move(report);
    phase_ = Phase::finished;
    Q_EMIT phaseChanged();
    // A scan already running may have read the folders before the removal: wait for one that sees it.
    QPointer<UninstallSession> self(this);
    // The store can outlive the session, so the callback holds a guarded pointer and does nothing
    // once the session is gone.
    store_.scanAfterChange([self, completion = std::move(completion)] {
        if (self && completion) completion();
    });
}

} // namespace morvanel
