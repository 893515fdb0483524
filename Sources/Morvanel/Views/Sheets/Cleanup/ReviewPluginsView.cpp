/*
 * Builds the review page of a format cleanup and keeps it in step with a CleanupSession. Clicks
 * call the session; its signals and those of its LibraryStore come back here, and the page is
 * redrawn from the session's state. Changed candidates, notices or running hosts go through
 * rebuild(), which makes new list entries and then calls sync(); a changed choice needs only
 * sync(). Test events pass through testsChanged(), which holds them back while a batch runs. Rows
 * are cached in rows_ under the keys of their list entries, so a key must be spelled alike
 * wherever it is built.
 */
#include "Morvanel/Views/Sheets/Cleanup/ReviewPluginsView.h"

#include "Morvanel/Model/Text/Count.h"
#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Sheets/Cleanup/CleanupRows.h"
#include "Morvanel/Views/Sheets/Cleanup/TestBar.h"
#include "Morvanel/Views/Sheets/Review/ReviewLines.h"
#include "Morvanel/Views/Sheets/SheetWidgets.h"
#include "Morvanel/Views/Support/Throttle.h"
#include "MorvanelCore/Support/Format.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace morvanel {
namespace {

/// Above the rows of the untouched group when it is open.
constexpr int kUntouchedRowsTop = 8;

using Verdict = CleanupCandidate::Verdict;

/// How often what tests do reaches the page while they follow one another.
constexpr std::chrono::milliseconds kUpdateInterval{250};

} // namespace

// ---- Footer texts ----

QString ReviewPluginsView::formatCount(const CleanupSession& session) {
    // One format has a text of its own; every other number takes the plural, so zero reads "0
    // formats".
    const auto n = static_cast<long long>(session.chosenFormatCount());
    return n == 1 ? localized("1 format") : localized("%lld formats", {n});
}

QString ReviewPluginsView::selection(const CleanupSession& session) {
    // The plugin half is left out only when leftovers alone are chosen: no candidate and 2
    // leftovers give "2 leftovers". With nothing chosen at all the text still starts with "0
    // formats from", so the footer is never blank.
    const auto chosen = static_cast<long long>(session.chosenCandidates().size());
    const QString plugins = localized("%@ from %@", {formatCount(session), Count::plugins(chosen)});
    const auto n = static_cast<long long>(session.chosenLeftoverItems().size());
    if (n == 0) return plugins;
    const QString leftovers = n == 1 ? localized("1 leftover") : localized("%lld leftovers", {n});
    return chosen > 0 ? plugins + QStringLiteral(", ") + leftovers : leftovers;
}

QString ReviewPluginsView::footnote(const CleanupSession& session) {
    // The first case that holds wins. A running batch hides the request to close open tests, and
    // the password is mentioned only once neither a batch nor an open test stands in the way.
    if (session.batch()) return localized("Test in progress: you can stop it whenever you like.");
    if (session.hasOpenTests()) return localized("Close the open tests to continue.");
    if (session.needsPassword())
        return localized("They'll be moved to the Trash. The administrator password is required.");
    return localized("They'll be moved to the Trash.");
}

// ---- The view ----

ReviewPluginsView::ReviewPluginsView(CleanupSession& session, std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent), session_(session) {
    setObjectName("reviewPlugins");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header
    const ReviewHeader header = reviewHeader(
        session_, this, [this] { session_.select({Verdict::ready}); }, [this] { session_.deselectVisible(); });
    filter_ = header.filter;
    testBar_ = header.testBar;
    // The bar only asks. The batch starts later, from the action that confirmBatch() gives to the
    // alert.
    connect(testBar_, &TestBar::confirmRequested, this, &ReviewPluginsView::confirmBatch);
    layout->addWidget(header.widget);
    layout->addWidget(divider(this));

    // The list
    list_ = addReviewList(layout, this, 10);
    // Candidate entries come from entries() without a row, so the list needs this callback to get
    // one. It is set before the first rebuild() at the end of the constructor fills the list.
    list_->reviewModel().setMaker([this](const ReviewEntry& entry) { return makeRow(entry); });
    // entries() builds the untouched group afresh each time, so its open state has to be
    // remembered here; otherwise the next rebuild would fold it up again under the user.
    connect(list_, &ReviewList::groupToggled, this, [this](const std::string& key, bool open) {
        if (key == "group:untouched") showUntouched_ = open;
    });

    // Footer
    const FooterBar bar = footerBar(this, "footerSummary");
    QWidget* footer = bar.bar;
    QHBoxLayout* footerLayout = bar.layout;
    summary_ = bar.summary;
    auto* figures = new QVBoxLayout();
    figures->setSpacing(2);
    // These three captions start empty; sync() writes their texts and hides the two warnings while
    // their counts are zero.
    footnote_ = captionLabel({}, "footnote", footer);
    vanishing_ = captionLabel({}, "vanishing", footer, Icons::Tint::orange);
    untested_ = captionLabel({}, "untested", footer);
    for (QLabel* label : {summary_, footnote_, vanishing_, untested_}) figures->addWidget(label);
    footerLayout->addLayout(figures);
    footerLayout->addStretch(1);
    cancel_ = sheetButton(localized("Cancel"), "cancel", footer);
    // The caller may pass an empty function, and calling an empty std::function throws, hence the
    // check in the handler.
    connect(cancel_, &QPushButton::clicked, this, [onCancel = std::move(onCancel)] {
        if (onCancel) onCancel();
    });
    back_ = sheetButton(localized("Back"), "back", footer);
    connect(back_, &QPushButton::clicked, this, [this] { session_.back(); });
    moveToTrash_ = sheetButton(localized("Move to Trash"), "moveToTrash", footer);
    // The same condition that sync() uses to enable the button is tested again at the click,
    // because the button is only as current as the last sync(), which a running batch can delay.
    // Keep the two alike.
    connect(moveToTrash_, &QPushButton::clicked, this, [this] {
        if (!session_.chosenPaths().empty() && !session_.hasOpenTests()) session_.run();
    });
    for (QPushButton* b : {cancel_, back_, moveToTrash_}) footerLayout->addWidget(b);
    layout->addWidget(footer);

    // A product whose verdict changed gets a new row; the others keep theirs, and the list moves only the rows
    // that moved. A new filter only picks others of the rows made.
    connect(&session_, &CleanupSession::candidatesChanged, this, [this] {
        // Dropping comes first: rows are looked up in rows_ by key, so an outdated row still
        // stored there would be found again and shown for the changed candidate.
        dropChangedRows();
        rebuild();
    });
    // Both of these feed addNotices() in entries(), so the list needs new entries and not just
    // refreshed rows.
    for (auto signal : {&CleanupSession::noticeChanged, &CleanupSession::runningHostsChanged})
        connect(&session_, signal, this, &ReviewPluginsView::rebuild);
    // The filter changes what the list shows and what a batch would test, nothing of the footer.
    connect(&session_, &CleanupSession::filterChanged, this, [this] {
        list_->setEntries(entries());
        testBar_->setCount(static_cast<int>(session_.batchCount()));
    });
    // A choice changes ticks, sums and buttons but not which entries exist, so the list is not
    // built again.
    for (auto signal : {&CleanupSession::chosenChanged, &CleanupSession::chosenLeftoversChanged})
        connect(&session_, signal, this, &ReviewPluginsView::sync);
    // While a batch runs, what its tests do reaches the page a few times a second: fast tests change the store
    // hundreds of times a second, and the page stays free for the user meanwhile. A batch's start and end, and
    // single tests, show at once.
    updates_ = new Throttle(
        kUpdateInterval, [this] { showTestChanges(); }, this);
    connect(&session_, &CleanupSession::batchChanged, this, [this] {
        // batchChanged tells of progress as well as of a start or an end. If the batch's presence
        // equals what the page shows, it is progress and may wait; if batchShown_ is false and a
        // batch now exists, it has just begun and is shown at once.
        if (session_.batch().has_value() == batchShown_) return testsChanged();
        batchShown_ = session_.batch().has_value();
        updates_->flush();
        // Called whatever the flush did, since Cancel and Back depend on whether a batch is
        // running.
        sync();
    });
    LibraryStore& store = session_.store();
    connect(&store, &LibraryStore::activeProbesChanged, this, &ReviewPluginsView::testsChanged);
    // A stored result may move a product to another group; the session says so through its candidates.
    connect(&store, &LibraryStore::probeResultsChanged, this, [this] {
        // A flag rather than a direct refresh: when forty results arrive within one interval, the
        // verdicts are worked out once and not forty times.
        resultsChanged_ = true;
        testsChanged();
    });
    // A batch may already be running when the page is made; without this its first progress signal
    // would be taken for a start.
    batchShown_ = session_.batch().has_value();
    rebuild();
}

// sync() comes second so that its updateRows() meets the new entries and not the old ones.
void ReviewPluginsView::rebuild() {
    list_->updateEntries(entries());
    sync();
}

void ReviewPluginsView::testsChanged() {
    // A single test shows at once; the tests of a batch a few times a second.
    if (session_.batch())
        updates_->request();
    else
        showTestChanges();
}

void ReviewPluginsView::showTestChanges() {
    // The flag is cleared before the refresh, so a result that arrives during it sets the flag
    // again and is not lost. The sync() after it also covers results that change no verdict, where
    // no rebuild follows.
    if (std::exchange(resultsChanged_, false)) session_.refreshVerdicts();
    sync();
}

void ReviewPluginsView::dropChangedRows() {
    // Holds pointers to the session's candidates, so it must not outlive this call. The keys need
    // the same "candidate:" prefix as in entries(), or no stored row would match.
    std::map<std::string, const CleanupCandidate*> now;
    for (const CleanupCandidate& candidate : session_.candidates())
        now.emplace("candidate:" + candidate.id(), &candidate);
    // The namespace is spelled out because this member function has the same name and would hide
    // the free template.
    morvanel::dropChangedRows<CandidateRow>(
        rows_, now, [](const CandidateRow& row) -> const auto& { return row.candidate(); });
}

// The order of the calls is the order on the page. The indices put into the entries count into
// session_.candidates() as it is now, which is why a change of candidates has to lead to a
// rebuild.
std::vector<ReviewEntry> ReviewPluginsView::entries() {
    std::vector<ReviewEntry> entries;
    addNotices(entries, session_.runningHosts(), session_.notice());
    addGroup(entries, localized("The remaining format doesn't open"), {Verdict::keptFailedTest}, "group:keptFailedTest",
             {});
    addGroup(entries, localized("Ready"), {Verdict::ready}, "group:ready", {});
    addGroup(entries, localized("To review"), CleanupSession::toCheck, "group:toReview",
             [this] { session_.select(CleanupSession::toCheck); });
    addGroup(entries, localized("Would disappear completely"), {Verdict::removesLastFormat}, "group:removesLastFormat",
             [this] { session_.select({Verdict::removesLastFormat}); });
    addLeftoverGroup(entries);
    const auto untouched = session_.candidateIndices({Verdict::nothingToKeep, Verdict::keptIsBroken});
    if (!untouched.empty()) {
        // Unlike the other groups, which put a heading and rows side by side, this one is a single
        // entry with its rows as children, so that it can fold.
        ReviewEntry group{"group:untouched", std::make_shared<GroupLine>(localized(
                                                 "Left untouched (%lld)", {static_cast<long long>(untouched.size())}))};
        group.expanded = showUntouched_;
        group.rowsTop = kUntouchedRowsTop;
        for (const std::size_t i : untouched)
            group.children.push_back({"candidate:" + session_.candidates()[i].id(), {}, i});
        entries.push_back(std::move(group));
    }
    // Only an empty review says so: a filter that hides every row leaves the list empty.
    if (session_.candidates().empty() && session_.visibleLeftovers().empty())
        entries.push_back(
            {"nothingToRemove", std::make_shared<EmptyLine>("checkmark.circle", localized("Nothing to remove"),
                                                            session_.nothingToRemove())});
    return entries;
}

void ReviewPluginsView::addGroup(std::vector<ReviewEntry>& entries, const QString& title,
                                 const CleanupSession::Verdicts& verdicts, const char* name,
                                 std::function<void()> selectAll) {
    const std::vector<std::size_t> shown = session_.candidateIndices(verdicts);
    // A group with nothing to show leaves out its heading too. With three candidates shown,
    // "Ready" adds the heading "Ready (3)" and three entries.
    if (shown.empty()) return;
    entries.push_back(
        {name, std::make_shared<HeadingLine>(localized("%@ (%lld)", {title, static_cast<long long>(shown.size())}),
                                             std::move(selectAll))});
    // The key finds a row that was made earlier; the index is used by makeRow() only when there is
    // none yet.
    for (const std::size_t i : shown) entries.push_back({"candidate:" + session_.candidates()[i].id(), {}, i});
}

void ReviewPluginsView::addLeftoverGroup(std::vector<ReviewEntry>& entries) {
    const auto leftovers = session_.visibleLeftovers();
    if (leftovers.empty()) return;
    entries.push_back(
        {"group:leftovers", std::make_shared<HeadingLine>(localized("Leftovers in the AAX folder (%lld)",
                                                                    {static_cast<long long>(leftovers.size())}),
                                                          [this] { session_.selectLeftovers(); })});
    entries.push_back(
        {"leftoverExplanation",
         std::make_shared<NoteLine>(localized("These aren't plugins: AAX plugins from the same vendor use "
                                              "them. Removing a link leaves the file it points to where it is."),
                                    Icons::Tint::secondary)});
    for (const AAXLeftover& leftover : leftovers) {
        const std::string key = "leftover:" + leftover.path;
        // Leftover rows are made here and not on demand, because makeRow() can build only
        // candidate rows from an index. The lookup adds an empty slot for a new path, and the
        // reference fills it in place.
        auto& row = rows_[key];
        if (!row) row = std::make_shared<LeftoverRow>(leftover, session_);
        entries.push_back({key, row});
    }
}

std::shared_ptr<ReviewLine> ReviewPluginsView::makeRow(const ReviewEntry& entry) {
    // A new key gets an empty slot that is filled through the reference. If the index lies beyond
    // the candidates the slot stays empty, and a null row is returned.
    auto& row = rows_[entry.key];
    if (!row && entry.item < session_.candidates().size())
        row = std::make_shared<CandidateRow>(session_.candidates()[entry.item], session_);
    return row;
}

void ReviewPluginsView::sync() {
    list_->updateRows();
    testBar_->setCount(static_cast<int>(session_.batchCount()));
    summary_->setText(localized("%@ · %@", {selection(session_), Format::bytes(session_.totalSize())}));
    footnote_->setText(footnote(session_));
    const auto vanishing = static_cast<long long>(session_.vanishingChosenCount());
    // At zero the label is hidden, so the plural text that is still set for it is not seen.
    vanishing_->setVisible(vanishing > 0);
    vanishing_->setText(vanishing == 1 ? localized("1 plugin will disappear completely.")
                                       : localized("%lld plugins will disappear completely.", {vanishing}));
    const auto untested = static_cast<long long>(session_.untestedChosenCount());
    untested_->setVisible(untested > 0);
    untested_->setText(untested == 1
                           ? localized("For 1 plugin, the remaining format hasn't been tested yet.")
                           : localized("For %lld plugins, the remaining format hasn't been tested yet.", {untested}));
    // While a batch runs the page can't be left through Cancel or Back; the test bar's "Stop" ends
    // the batch first.
    const bool batch = session_.batch().has_value();
    cancel_->setEnabled(!batch);
    back_->setEnabled(!batch);
    moveToTrash_->setEnabled(!session_.chosenPaths().empty() && !session_.hasOpenTests());
}

void ReviewPluginsView::confirmBatch() {
    // alert_ is a QPointer and turns null when the alert deletes itself on closing. A second press
    // while it is open does nothing, and a press after that opens a new one.
    if (alert_) return;
    // Here too the namespace is needed, because the member batchAlert() hides the free function.
    // The count is fixed when the alert opens, while runBatch() is given no list and relies on the
    // session when "Test" is pressed.
    alert_ = morvanel::batchAlert(this, static_cast<int>(session_.batchCandidates().size()),
                                  [this] { session_.runBatch(); });
}

} // namespace morvanel
