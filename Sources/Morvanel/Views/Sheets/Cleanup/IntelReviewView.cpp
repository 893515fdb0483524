/*
 * Lets the user pick the universal plug-ins whose Intel part goes, test those whose ARM part is
 * unknown, and start the removal. The session holds the choice, the verdicts and the measured
 * sizes; rows and footer read them afresh and write clicks straight back, so a change returns to
 * the page as a session signal. entries() turns the session into keyed entries, makeRow() supplies
 * the row for a key, and sync() refreshes what is already listed. Test changes pass through a
 * throttle while a batch runs. intelPages() hands this page and the result page to the cleanup
 * sheet.
 */
#include "Morvanel/Views/Sheets/Cleanup/IntelReviewView.h"

#include "Morvanel/Model/Text/Count.h"
#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Sheets/Cleanup/CleanupRows.h"
#include "Morvanel/Views/Sheets/Cleanup/IntelResultView.h"
#include "Morvanel/Views/Sheets/Cleanup/TestBar.h"
#include "Morvanel/Views/Sheets/Review/ReviewLines.h"
#include "Morvanel/Views/Sheets/SheetWidgets.h"
#include "Morvanel/Views/Support/Throttle.h"
#include "MorvanelCore/Support/Format.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace morvanel {
namespace {

/// Above the rows of the untouched group when it is open.
constexpr int kUntouchedRowsTop = 8;
/// How often what tests do reaches the page while they follow one another.
constexpr std::chrono::milliseconds kUpdateInterval{250};

using Verdict = ArmReduction::Verdict;

// layout() attaches these numbers to the checkbox and the chip, and act() receives them back to
// tell which one was clicked.
constexpr int kCheck = 0;
constexpr int kChip = 1;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

// ---- ReductionRow ----

ReductionRow::ReductionRow(ArmReduction reduction, CleanupSession& session)
    : reduction_(std::move(reduction)), session_(session) {}

// Only a failed ARM part locks the checkbox. An untested file can still be ticked, which is how
// the user picks it for Test Selected.
bool ReductionRow::isCheckEnabled() const {
    return reduction_.verdict != Verdict::armFailed;
}

bool ReductionRow::isChecked() const {
    return session_.chosenReductions().count(reduction_.instance.path) > 0;
}

// Always has a value here, which is why layout() dereferences it without a test.
std::optional<Qt::CheckState> ReductionRow::checkState() const {
    return isChecked() ? Qt::Checked : Qt::Unchecked;
}

std::optional<QString> ReductionRow::warning() const {
    if (reduction_.verdict != Verdict::armFailed) return std::nullopt;
    return localized("The ARM part doesn't open: the Intel part may be the only one that works");
}

ChipFace ReductionRow::chip() const {
    return ChipFace::of(reduction_.instance, false, session_);
}

// Until the file is measured there is no entry for its path and the text is empty;
// accessibleText() then leaves the part out.
QString ReductionRow::sizeText() const {
    const auto found = session_.intelBytes().find(reduction_.instance.path);
    return found == session_.intelBytes().end() ? QString() : qs(Format::bytes(found->second));
}

ReviewLayout ReductionRow::layout(int width, const QFont& font) const {
    RowBuilder row(width, font, 10);
    productLineStart(row, reduction_.product, *checkState(), isCheckEnabled(), kCheck, warning(), font);
    const ReviewPiece face = chip().piece(font, kChip);
    row.right(face, face.rect.width(), face.rect.height(), 0);
    const ReviewPiece size = sizePiece(sizeText(), font);
    row.right(size, size.rect.width(), size.rect.height(), 10);
    return row.finish();
}

void ReductionRow::act(int action) {
    if (action == kCheck) {
        // The lock is enforced here as well as in the drawing, so a file whose ARM part failed
        // stays unchosen however the action arrives. The new value is the opposite of the
        // session's present one, not of what was last drawn.
        if (isCheckEnabled()) session_.setReductionChosen(reduction_.instance.path, !isChecked());
        return;
    }
    // The state is read again: the click may come just after a test began or a batch started.
    if (action == kChip && chip().isEnabled()) session_.store().probe(reduction_.instance);
}

// Covers only what can change during the row's life. Name, vendor and warning come from
// `reduction_`, which stays fixed: when it changes, dropChangedRows() has the row replaced.
// Anything new that a row shows from the session belongs in this hash too.
std::size_t ReductionRow::stateKey() const {
    return qHashMulti(0, isChecked(), chip().stateKey(), sizeText());
}

QString ReductionRow::accessibleText() const {
    QStringList parts{qs(reduction_.product.name), qs(reduction_.product.vendor)};
    if (const auto why = warning()) parts << *why;
    parts << chip().accessibleName();
    if (const QString size = sizeText(); !size.isEmpty()) parts << size;
    return parts.join(QStringLiteral("; "));
}

// ---- Footer texts ----

QString ReviewReductionsView::summary(const CleanupSession& session) {
    // A chosen file not yet measured counts as a plug-in but adds no bytes. With three chosen and
    // two measured at 10,000,000 and 20,000,000 bytes, the line tells of three plug-ins and
    // 30,000,000 bytes, and rises once the third is measured.
    const auto chosen = session.chosenToReduce();
    int64_t bytes = 0;
    for (const ArmReduction& reduction : chosen) {
        const auto found = session.intelBytes().find(reduction.instance.path);
        if (found != session.intelBytes().end()) bytes += found->second;
    }
    return localized("%@ · %@", {Count::plugins(static_cast<long long>(chosen.size())), Format::bytes(bytes)});
}

QString ReviewReductionsView::footnote(const CleanupSession& session) {
    // The order is a priority: a running batch hides the hint about open tests, and both hide what
    // the removal will do, because they are what the user has to deal with first.
    if (session.batch()) return localized("Test in progress: you can stop it whenever you like.");
    if (session.hasOpenTests()) return localized("Close the open tests to continue.");
    if (session.reductionNeedsPassword())
        return localized("The originals will be moved to the Trash. The administrator password is required.");
    return localized("The originals will be moved to the Trash.");
}

// ---- The view ----

ReviewReductionsView::ReviewReductionsView(CleanupSession& session, std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent), session_(session) {
    setObjectName("reviewReductions");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header
    const ReviewHeader header = reviewHeader(
        session_, this, [this] { session_.selectReady(); }, [this] { session_.deselectVisibleReductions(); });
    filter_ = header.filter;
    testBar_ = header.testBar;
    connect(testBar_, &TestBar::confirmRequested, this, &ReviewReductionsView::confirmBatch);
    layout->addWidget(header.widget);
    layout->addWidget(divider(this));

    // The list
    list_ = addReviewList(layout, this, 10);
    list_->reviewModel().setMaker([this](const ReviewEntry& entry) { return makeRow(entry); });
    connect(list_, &ReviewList::groupToggled, this, [this](const std::string& key, bool open) {
        // The entries are built anew on each rebuild, so the open or closed state is kept here and
        // given back to the group in entries().
        if (key == "group:untouched") showUntouched_ = open;
    });

    // Footer
    const FooterBar bar = footerBar(this, "footerSummary");
    QWidget* footer = bar.bar;
    QHBoxLayout* footerLayout = bar.layout;
    summary_ = bar.summary;
    auto* figures = new QVBoxLayout();
    figures->setSpacing(2);
    footnote_ = captionLabel({}, "footnote", footer);
    untested_ = captionLabel({}, "untested", footer);
    for (QLabel* label : {summary_, footnote_, untested_}) figures->addWidget(label);
    footerLayout->addLayout(figures);
    footerLayout->addStretch(1);
    cancel_ = sheetButton(localized("Cancel"), "cancel", footer);
    // The callback is moved into the connection, so `onCancel` must not be used further down in
    // this constructor. An empty callback makes Cancel do nothing.
    connect(cancel_, &QPushButton::clicked, this, [onCancel = std::move(onCancel)] {
        if (onCancel) onCancel();
    });
    back_ = sheetButton(localized("Back"), "back", footer);
    connect(back_, &QPushButton::clicked, this, [this] { session_.back(); });
    reduce_ = sheetButton(localized("Remove the Intel Part"), "removeIntelPart", footer);
    connect(reduce_, &QPushButton::clicked, this, &ReviewReductionsView::confirmReduction);
    for (QPushButton* b : {cancel_, back_, reduce_}) footerLayout->addWidget(b);
    layout->addWidget(footer);

    // A file whose reduction changed gets a new row; the others keep theirs, and the list moves only the rows
    // that moved. A new filter only picks others of the rows made.
    connect(&session_, &CleanupSession::reductionsChanged, this, [this] {
        dropChangedRows();
        rebuild();
    });
    connect(&session_, &CleanupSession::filterChanged, this, [this] {
        list_->setEntries(entries());
        sync();
    });
    // The notice and the running hosts have entries of their own at the top of the list, so the
    // entries are made again. The choice, the sizes and the administrator paths below only change
    // texts and states of what is there.
    for (auto signal : {&CleanupSession::noticeChanged, &CleanupSession::runningHostsChanged})
        connect(&session_, signal, this, &ReviewReductionsView::rebuild);
    for (auto signal : {&CleanupSession::chosenReductionsChanged, &CleanupSession::intelBytesChanged,
                        &CleanupSession::adminPathsChanged})
        connect(&session_, signal, this, &ReviewReductionsView::sync);
    // What tests do reaches the page a few times a second (see the format cleanup's review); a batch's start and
    // end show at once.
    updates_ = new Throttle(
        kUpdateInterval, [this] { showTestChanges(); }, this);
    connect(&session_, &CleanupSession::batchChanged, this, [this] {
        // The signal also comes while a batch goes on. With `batchShown_` false and a batch
        // present the two differ, so this is a start: the flag turns true and the page updates at
        // once. The next signal finds both true and goes the throttled way, until the batch is
        // gone and they differ again.
        if (session_.batch().has_value() == batchShown_) return testsChanged();
        batchShown_ = session_.batch().has_value();
        updates_->flush();
        sync();
    });
    LibraryStore& store = session_.store();
    connect(&store, &LibraryStore::activeProbesChanged, this, &ReviewReductionsView::testsChanged);
    // A stored result may move a file to another group; the session says so through its reductions.
    connect(&store, &LibraryStore::probeResultsChanged, this, [this] {
        // Only noted here; the verdicts are worked out in showTestChanges(), so several results
        // that arrive between two updates of a batch cost one refresh.
        resultsChanged_ = true;
        testsChanged();
    });
    // Set before the first signal, so that a batch already running when the page is made is not
    // mistaken for one that starts.
    batchShown_ = session_.batch().has_value();
    rebuild();
}

void ReviewReductionsView::testsChanged() {
    // A single test shows at once; the tests of a batch a few times a second.
    if (session_.batch())
        updates_->request();
    else
        showTestChanges();
}

void ReviewReductionsView::showTestChanges() {
    // The flag is cleared before the call, so a result that arrives while the verdicts are worked
    // out sets it again and is not lost.
    if (std::exchange(resultsChanged_, false)) session_.refreshVerdicts();
    sync();
}

// Has to run before the rebuild: makeRow() reuses whatever is stored under a key, and a file keeps
// its key when its verdict changes, so an outdated row would stay. The map points into the
// session's reductions and is used only during this call.
void ReviewReductionsView::dropChangedRows() {
    std::map<std::string, const ArmReduction*> now;
    for (const ArmReduction& reduction : session_.reductions())
        now.emplace("reduction:" + reduction.instance.path, &reduction);
    morvanel::dropChangedRows<ReductionRow>(
        rows_, now, [](const ReductionRow& row) -> const auto& { return row.reduction(); });
}

void ReviewReductionsView::rebuild() {
    list_->updateEntries(entries());
    sync();
}

// Builds the list from top to bottom: notices, ready, to test first, left untouched. With two
// ready files and one whose ARM part failed, it holds the ready heading, two rows and the closed
// or open group with one child, and nothing about tests. The indices point into the session's
// present reductions, so entries must be made again when those change.
std::vector<ReviewEntry> ReviewReductionsView::entries() {
    std::vector<ReviewEntry> entries;
    addNotices(entries, session_.runningHosts(), session_.notice());
    addGroup(entries, localized("Ready"), session_.reductionIndices({Verdict::ready}), "group:ready", {}, {});
    addGroup(entries, localized("To test first"), session_.reductionIndices({Verdict::untested}), "group:untested",
             localized("To remove the Intel part, each plugin must first be tested once here, to find out whether its "
                       "ARM part works. Select the ones you want and press Test Selected."),
             [this] { session_.selectUntested(); });
    const auto untouched = session_.reductionIndices({Verdict::armFailed});
    if (!untouched.empty()) {
        ReviewEntry group{"group:untouched", std::make_shared<GroupLine>(localized(
                                                 "Left untouched (%lld)", {static_cast<long long>(untouched.size())}))};
        group.expanded = showUntouched_;
        group.rowsTop = kUntouchedRowsTop;
        // A child has the same form of key as a row outside the group, so row() finds a file by
        // its path whichever group it is in.
        for (const std::size_t i : untouched)
            group.children.push_back({"reduction:" + session_.reductions()[i].instance.path, {}, i});
        entries.push_back(std::move(group));
    }
    return entries;
}

void ReviewReductionsView::addGroup(std::vector<ReviewEntry>& entries, const QString& title,
                                    const std::vector<std::size_t>& shown, const char* name, const QString& note,
                                    std::function<void()> selectAll) {
    // An empty group leaves no trace, neither heading nor note.
    if (shown.empty()) return;
    entries.push_back(
        {name, std::make_shared<HeadingLine>(localized("%@ (%lld)", {title, static_cast<long long>(shown.size())}),
                                             std::move(selectAll))});
    // The suffix keeps the key apart from the heading's: "group:untested" is followed by
    // "group:untested:note".
    if (!note.isEmpty())
        entries.push_back({std::string(name) + ":note", std::make_shared<NoteLine>(note, Icons::Tint::secondary)});
    for (const std::size_t i : shown) entries.push_back({"reduction:" + session_.reductions()[i].instance.path, {}, i});
}

std::shared_ptr<ReviewLine> ReviewReductionsView::makeRow(const ReviewEntry& entry) {
    // A missing key creates an empty slot. If the index is out of range the slot stays empty and
    // null is returned; a later call with a valid index fills it. The row copies its reduction, so
    // it does not depend on the index afterwards.
    auto& row = rows_[entry.key];
    if (!row && entry.item < session_.reductions().size())
        row = std::make_shared<ReductionRow>(session_.reductions()[entry.item], session_);
    return row;
}

// Null when the line found is no reduction row or there is none, so callers have to check.
ReductionRow* ReviewReductionsView::row(const std::string& path) const {
    return dynamic_cast<ReductionRow*>(list_->line("reduction:" + path));
}

void ReviewReductionsView::sync() {
    list_->updateRows();
    const auto toTest = static_cast<long long>(session_.reductionsToTest().size());
    testBar_->setCount(static_cast<int>(toTest));
    summary_->setText(summary(session_));
    footnote_->setText(footnote(session_));
    untested_->setVisible(toTest > 0);
    untested_->setText(localized("%@ not tested yet: they stay as they are.", {Count::plugins(toTest)}));
    const bool batch = session_.batch().has_value();
    // Leaving the page is blocked only while a batch runs; a single open test blocks just the
    // removal.
    cancel_->setEnabled(!batch);
    back_->setEnabled(!batch);
    reduce_->setEnabled(!session_.chosenToReduce().empty() && !session_.hasOpenTests());
}

void ReviewReductionsView::confirmBatch() {
    // `alert_` turns null by itself when the box is deleted, so this holds off a second alert only
    // while one exists, the removal confirmation included.
    if (alert_) return;
    alert_ = morvanel::batchAlert(this, static_cast<int>(session_.reductionsToTest().size()),
                                  [this] { session_.testReductions(); });
}

void ReviewReductionsView::confirmReduction() {
    // Repeats the button's conditions, which may have changed since the last sync(), and refuses
    // while the batch alert is up.
    if (alert_ || session_.chosenToReduce().empty() || session_.hasOpenTests()) return;
    auto* alert = new QMessageBox(this);
    alert->setObjectName("reductionAlert");
    // Deleting the box on close also empties `alert_`, which allows the next confirmation.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setIcon(QMessageBox::Warning);
    alert->setTextFormat(Qt::PlainText);
    alert->setText(localized("Remove the Intel part from %@?",
                             {Count::plugins(static_cast<long long>(session_.chosenToReduce().size()))}));
    alert->setInformativeText(localized("The originals go to the Trash. Test the reduced plugins before emptying it."));
    QPushButton* cancel = alert->addButton(localized("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName("cancel");
    QPushButton* remove = alert->addButton(localized("Remove the Intel Part"), QMessageBox::AcceptRole);
    remove->setObjectName("remove");
    // Return and Escape both cancel, so the removal needs a deliberate press of its button.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    // open() returns at once and the answer comes later, when the session may no longer exist.
    // reduce() then works on the choice as it stands at the click.
    QPointer<CleanupSession> session(&session_);
    connect(remove, &QPushButton::clicked, alert, [session] {
        if (session) session->reduce();
    });
    alert_ = alert;
    alert->open();
}

// ---- The sheet's pages ----

CleanupSheet::IntelPages intelPages() {
    CleanupSheet::IntelPages pages;
    pages.review = [](CleanupSession& session, std::function<void()> onCancel, QWidget* parent) -> QWidget* {
        return new ReviewReductionsView(session, std::move(onCancel), parent);
    };
    pages.result = [](const UninstallReport& report, CleanupSession& session, std::function<void()> onClose,
                      QWidget* parent) -> QWidget* {
        return new ReductionResultView(report, session, std::move(onClose), parent);
    };
    return pages;
}

} // namespace morvanel
