#include "Morvanel/Views/Sheets/Cleanup/ReviewPluginsView.h"

#include "Morvanel/Model/Text/Count.h"
#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Sheets/Cleanup/CleanupRows.h"
#include "Morvanel/Views/Sheets/Cleanup/TestBar.h"
#include "Morvanel/Views/Sheets/SheetWidgets.h"
#include "MorvanelCore/Support/Format.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace morvanel {
namespace {

using Verdict = CleanupCandidate::Verdict;

QLabel* headline(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(text, parent);
    label->setObjectName("groupTitle");
    label->setFont(SheetFonts::headline(parent->font()));
    return label;
}

/// A group's header: its heading, and the button that chooses all of it when there is one.
QWidget* groupHeader(const QString& heading, const char* name, std::function<void()> selectAll, QWidget* parent) {
    auto* header = new QWidget(parent);
    header->setObjectName(name);
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(headline(heading, header));
    layout->addStretch(1);
    if (selectAll) {
        QPushButton* select = sheetButton(localized("Select These"), "selectThese", header);
        select->setFont(SheetFonts::callout(header->font()));
        QObject::connect(select, &QPushButton::clicked, header, std::move(selectAll));
        layout->addWidget(select);
    }
    return header;
}

/// The page's empty state: a symbol, a title and why there is nothing.
QWidget* emptyContent(const QString& description, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName("nothingToRemove");
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 60, 0, 0);
    layout->setSpacing(8);
    auto* icon = new QLabel(box);
    icon->setPixmap(Icons::pixmap("checkmark.circle", Icons::color(Icons::Tint::secondary, box->palette()), 40,
                                  box->devicePixelRatioF()));
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    QLabel* title = plainLabel(localized("Nothing to remove"), box);
    title->setObjectName("emptyTitle");
    title->setFont(SheetFonts::title3(box->font()));
    layout->addWidget(title, 0, Qt::AlignHCenter);
    QLabel* text = plainLabel(description, box, Icons::Tint::secondary);
    text->setObjectName("emptyDescription");
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignHCenter);
    layout->addWidget(text);
    return box;
}

} // namespace

// ---- Footer texts ----

QString ReviewPluginsView::formatCount(const CleanupSession& session) {
    const auto n = static_cast<long long>(session.chosenFormatCount());
    return n == 1 ? localized("1 format") : localized("%lld formats", {n});
}

QString ReviewPluginsView::selection(const CleanupSession& session) {
    const auto chosen = static_cast<long long>(session.chosenCandidates().size());
    const QString plugins = localized("%@ from %@", {formatCount(session), Count::plugins(chosen)});
    const auto n = static_cast<long long>(session.chosenLeftoverItems().size());
    if (n == 0) return plugins;
    const QString leftovers = n == 1 ? localized("1 leftover") : localized("%lld leftovers", {n});
    return chosen > 0 ? plugins + QStringLiteral(", ") + leftovers : leftovers;
}

QString ReviewPluginsView::footnote(const CleanupSession& session) {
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
    connect(testBar_, &TestBar::confirmRequested, this, &ReviewPluginsView::confirmBatch);
    layout->addWidget(header.widget);
    layout->addWidget(divider(this));

    // The list
    const ScrolledList list = addScrolledList(layout, this, "review", 10);
    content_ = list.content;
    contentLayout_ = list.layout;

    // Footer
    const FooterBar bar = footerBar(this, "footerSummary");
    QWidget* footer = bar.bar;
    QHBoxLayout* footerLayout = bar.layout;
    summary_ = bar.summary;
    auto* figures = new QVBoxLayout();
    figures->setSpacing(2);
    footnote_ = captionLabel({}, "footnote", footer);
    vanishing_ = captionLabel({}, "vanishing", footer, Icons::Tint::orange);
    untested_ = captionLabel({}, "untested", footer);
    for (QLabel* label : {summary_, footnote_, vanishing_, untested_}) figures->addWidget(label);
    footerLayout->addLayout(figures);
    footerLayout->addStretch(1);
    cancel_ = sheetButton(localized("Cancel"), "cancel", footer);
    connect(cancel_, &QPushButton::clicked, this, [onCancel = std::move(onCancel)] {
        if (onCancel) onCancel();
    });
    back_ = sheetButton(localized("Back"), "back", footer);
    connect(back_, &QPushButton::clicked, this, [this] { session_.back(); });
    moveToTrash_ = sheetButton(localized("Move to Trash"), "moveToTrash", footer);
    connect(moveToTrash_, &QPushButton::clicked, this, [this] {
        if (!session_.chosenPaths().empty() && !session_.hasOpenTests()) session_.run();
    });
    for (QPushButton* b : {cancel_, back_, moveToTrash_}) footerLayout->addWidget(b);
    layout->addWidget(footer);

    for (auto signal : {&CleanupSession::candidatesChanged, &CleanupSession::filterChanged,
                        &CleanupSession::noticeChanged, &CleanupSession::runningHostsChanged})
        connect(&session_, signal, this, &ReviewPluginsView::rebuild);
    for (auto signal :
         {&CleanupSession::chosenChanged, &CleanupSession::chosenLeftoversChanged, &CleanupSession::batchChanged})
        connect(&session_, signal, this, &ReviewPluginsView::sync);
    LibraryStore& store = session_.store();
    connect(&store, &LibraryStore::activeProbesChanged, this, &ReviewPluginsView::sync);
    // A stored result may move a product to another group; the session says so through its candidates.
    connect(&store, &LibraryStore::probeResultsChanged, this, [this] {
        session_.refreshVerdicts();
        sync();
    });
    rebuild();
}

void ReviewPluginsView::rebuild() {
    clearRows(contentLayout_);
    candidateRows_.clear();
    leftoverRows_.clear();

    if (!session_.runningHosts().empty()) {
        QStringList hosts;
        for (const std::string& host : session_.runningHosts()) hosts << QString::fromStdString(host);
        auto* notice = new Notice(
            "exclamationmark.triangle.fill", Icons::Tint::orange,
            localized("%@ is open: close it before continuing, or it may freeze.", {hosts.join(QStringLiteral(", "))}),
            content_);
        notice->setObjectName("runningHostsNotice");
        contentLayout_->addWidget(notice);
    }
    if (session_.notice()) {
        auto* notice =
            new Notice("info.circle.fill", Icons::Tint::blue, QString::fromStdString(*session_.notice()), content_);
        notice->setObjectName("sessionNotice");
        contentLayout_->addWidget(notice);
    }
    addGroup(localized("The remaining format doesn't open"), session_.candidates({Verdict::keptFailedTest}),
             "group:keptFailedTest", {});
    addGroup(localized("Ready"), session_.candidates({Verdict::ready}), "group:ready", {});
    addGroup(localized("To review"), session_.candidates(CleanupSession::toCheck), "group:toReview",
             [this] { session_.select(CleanupSession::toCheck); });
    addGroup(localized("Would disappear completely"), session_.candidates({Verdict::removesLastFormat}),
             "group:removesLastFormat", [this] { session_.select({Verdict::removesLastFormat}); });
    addLeftoverGroup();
    const auto untouched = session_.candidates({Verdict::nothingToKeep, Verdict::keptIsBroken});
    if (!untouched.empty()) addUntouchedGroup(untouched);
    // Only an empty review says so: a filter that hides every row leaves the list empty.
    if (session_.candidates().empty() && session_.visibleLeftovers().empty())
        contentLayout_->addWidget(emptyContent(session_.nothingToRemove(), content_));
    contentLayout_->addStretch(1);
    sync();
}

void ReviewPluginsView::addGroup(const QString& title, const std::vector<CleanupCandidate>& candidates,
                                 const char* name, std::function<void()> selectAll) {
    if (candidates.empty()) return;
    contentLayout_->addWidget(groupHeader(localized("%@ (%lld)", {title, static_cast<long long>(candidates.size())}),
                                          name, std::move(selectAll), content_));
    for (const CleanupCandidate& candidate : candidates) {
        auto* row = new CandidateRow(candidate, session_, content_);
        row->setProperty("group", QString::fromLatin1(name));
        candidateRows_.push_back(row);
        contentLayout_->addWidget(row);
    }
}

void ReviewPluginsView::addLeftoverGroup() {
    const auto leftovers = session_.visibleLeftovers();
    if (leftovers.empty()) return;
    const char* name = "group:leftovers";
    contentLayout_->addWidget(groupHeader(
        localized("Leftovers in the AAX folder (%lld)", {static_cast<long long>(leftovers.size())}), name,
        [this] { session_.selectLeftovers(); }, content_));
    QLabel* explanation = plainLabel(localized("These aren't plugins: AAX plugins from the same vendor use them. "
                                               "Removing a link leaves the file it points to where it is."),
                                     content_, Icons::Tint::secondary);
    explanation->setObjectName("leftoverExplanation");
    explanation->setFont(SheetFonts::caption(font()));
    explanation->setWordWrap(true);
    contentLayout_->addWidget(explanation);
    for (const AAXLeftover& leftover : leftovers) {
        auto* row = new LeftoverRow(leftover, session_, content_);
        leftoverRows_.push_back(row);
        contentLayout_->addWidget(row);
    }
}

void ReviewPluginsView::addUntouchedGroup(const std::vector<CleanupCandidate>& candidates) {
    const DisclosureGroup group = addDisclosureGroup(
        contentLayout_, content_, localized("Left untouched (%lld)", {static_cast<long long>(candidates.size())}),
        showUntouched_);
    for (const CleanupCandidate& item : candidates) {
        auto* row = new CandidateRow(item, session_, group.body);
        row->setProperty("group", QStringLiteral("group:untouched"));
        candidateRows_.push_back(row);
        group.rows->addWidget(row);
    }
}

void ReviewPluginsView::sync() {
    for (CandidateRow* row : candidateRows_) row->sync();
    for (LeftoverRow* row : leftoverRows_) row->sync();
    testBar_->setCount(static_cast<int>(session_.batchCandidates().size()));
    summary_->setText(localized("%@ · %@", {selection(session_), Format::bytes(session_.totalSize())}));
    footnote_->setText(footnote(session_));
    const auto vanishing = static_cast<long long>(session_.vanishingChosenCount());
    vanishing_->setVisible(vanishing > 0);
    vanishing_->setText(vanishing == 1 ? localized("1 plugin will disappear completely.")
                                       : localized("%lld plugins will disappear completely.", {vanishing}));
    const auto untested = static_cast<long long>(session_.untestedChosenCount());
    untested_->setVisible(untested > 0);
    untested_->setText(untested == 1
                           ? localized("For 1 plugin, the remaining format hasn't been tested yet.")
                           : localized("For %lld plugins, the remaining format hasn't been tested yet.", {untested}));
    const bool batch = session_.batch().has_value();
    cancel_->setEnabled(!batch);
    back_->setEnabled(!batch);
    moveToTrash_->setEnabled(!session_.chosenPaths().empty() && !session_.hasOpenTests());
}

void ReviewPluginsView::confirmBatch() {
    if (alert_) return;
    alert_ = morvanel::batchAlert(this, static_cast<int>(session_.batchCandidates().size()),
                                  [this] { session_.runBatch(); });
}

} // namespace morvanel
