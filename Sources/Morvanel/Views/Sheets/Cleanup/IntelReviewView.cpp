#include "Morvanel/Views/Sheets/Cleanup/IntelReviewView.h"

#include "Morvanel/Model/Text/Count.h"
#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Sheets/Cleanup/FormatChip.h"
#include "Morvanel/Views/Sheets/Cleanup/IntelResultView.h"
#include "Morvanel/Views/Sheets/Cleanup/TestBar.h"
#include "Morvanel/Views/Sheets/SheetWidgets.h"
#include "MorvanelCore/Support/Format.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace morvanel {
namespace {

using Verdict = ArmReduction::Verdict;

/// A group's header: its heading with the count, and the button that chooses all of it when there is one.
QWidget* groupHeader(const QString& heading, const char* name, std::function<void()> selectAll, QWidget* parent) {
    auto* header = new QWidget(parent);
    header->setObjectName(name);
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    QLabel* title = plainLabel(heading, header);
    title->setObjectName("groupTitle");
    title->setFont(SheetFonts::headline(header->font()));
    layout->addWidget(title);
    layout->addStretch(1);
    if (selectAll) {
        QPushButton* select = sheetButton(localized("Select These"), "selectThese", header);
        select->setFont(SheetFonts::callout(header->font()));
        QObject::connect(select, &QPushButton::clicked, header, std::move(selectAll));
        layout->addWidget(select);
    }
    return header;
}

} // namespace

// ---- ReductionRow ----

ReductionRow::ReductionRow(ArmReduction reduction, CleanupSession& session, QWidget* parent)
    : QWidget(parent), reduction_(std::move(reduction)), session_(session) {
    setObjectName("reductionRow");
    setProperty("path", QString::fromStdString(reduction_.instance.path));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    const bool failed = reduction_.verdict == Verdict::armFailed;
    check_ = new QCheckBox(this);
    check_->setObjectName("reductionCheck");
    check_->setAccessibleName(QString::fromStdString(reduction_.product.name));
    check_->setEnabled(!failed);
    const std::string path = reduction_.instance.path;
    connect(check_, &QCheckBox::toggled, this, [this, path](bool on) { session_.setReductionChosen(path, on); });
    layout->addWidget(check_, 0, Qt::AlignTop);

    auto* texts = new CheckLabel(check_, this);
    QLabel* name = plainLabel(QString::fromStdString(reduction_.product.name), texts);
    name->setObjectName("name");
    texts->column()->addWidget(name);
    texts->column()->addWidget(captionLabel(QString::fromStdString(reduction_.product.vendor), "vendor", texts));
    if (failed) {
        QLabel* warning =
            captionLabel(localized("The ARM part doesn't open: the Intel part may be the only one that works"),
                         "warning", texts, Icons::Tint::orange);
        warning->setWordWrap(true);
        texts->column()->addWidget(warning);
    }
    layout->addWidget(texts, 1, Qt::AlignTop);
    layout->addSpacing(12);

    chip_ = new FormatChip(reduction_.instance, false, session_, this);
    layout->addWidget(chip_, 0, Qt::AlignTop);
    size_ = captionLabel({}, "size", this);
    size_->setFixedWidth(66);
    size_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    layout->addWidget(size_, 0, Qt::AlignTop);
    sync();
}

QString ReductionRow::sizeText() const {
    return size_->text();
}

void ReductionRow::sync() {
    {
        const QSignalBlocker block(check_);
        check_->setChecked(session_.chosenReductions().count(reduction_.instance.path) > 0);
    }
    chip_->sync();
    const auto found = session_.intelBytes().find(reduction_.instance.path);
    size_->setText(found == session_.intelBytes().end() ? QString()
                                                        : QString::fromStdString(Format::bytes(found->second)));
}

// ---- Footer texts ----

QString ReviewReductionsView::summary(const CleanupSession& session) {
    const auto chosen = session.chosenToReduce();
    int64_t bytes = 0;
    for (const ArmReduction& reduction : chosen) {
        const auto found = session.intelBytes().find(reduction.instance.path);
        if (found != session.intelBytes().end()) bytes += found->second;
    }
    return localized("%@ · %@", {Count::plugins(static_cast<long long>(chosen.size())), Format::bytes(bytes)});
}

QString ReviewReductionsView::footnote(const CleanupSession& session) {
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
    untested_ = captionLabel({}, "untested", footer);
    for (QLabel* label : {summary_, footnote_, untested_}) figures->addWidget(label);
    footerLayout->addLayout(figures);
    footerLayout->addStretch(1);
    cancel_ = sheetButton(localized("Cancel"), "cancel", footer);
    connect(cancel_, &QPushButton::clicked, this, [onCancel = std::move(onCancel)] {
        if (onCancel) onCancel();
    });
    back_ = sheetButton(localized("Back"), "back", footer);
    connect(back_, &QPushButton::clicked, this, [this] { session_.back(); });
    reduce_ = sheetButton(localized("Remove the Intel Part"), "removeIntelPart", footer);
    connect(reduce_, &QPushButton::clicked, this, &ReviewReductionsView::confirmReduction);
    for (QPushButton* b : {cancel_, back_, reduce_}) footerLayout->addWidget(b);
    layout->addWidget(footer);

    for (auto signal : {&CleanupSession::reductionsChanged, &CleanupSession::filterChanged,
                        &CleanupSession::noticeChanged, &CleanupSession::runningHostsChanged})
        connect(&session_, signal, this, &ReviewReductionsView::rebuild);
    for (auto signal : {&CleanupSession::chosenReductionsChanged, &CleanupSession::intelBytesChanged,
                        &CleanupSession::batchChanged, &CleanupSession::adminPathsChanged})
        connect(&session_, signal, this, &ReviewReductionsView::sync);
    LibraryStore& store = session_.store();
    connect(&store, &LibraryStore::activeProbesChanged, this, &ReviewReductionsView::sync);
    // A stored result may move a file to another group; the session says so through its reductions.
    connect(&store, &LibraryStore::probeResultsChanged, this, [this] {
        session_.refreshVerdicts();
        sync();
    });
    rebuild();
}

void ReviewReductionsView::rebuild() {
    clearRows(contentLayout_);
    rows_.clear();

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
    addGroup(localized("Ready"), session_.reductions({Verdict::ready}), "group:ready", {}, {});
    addGroup(localized("To test first"), session_.reductions({Verdict::untested}), "group:untested",
             localized("To remove the Intel part, each plugin must first be tested once here, to find out whether its "
                       "ARM part works. Select the ones you want and press Test Selected."),
             [this] { session_.selectUntested(); });
    const auto untouched = session_.reductions({Verdict::armFailed});
    if (!untouched.empty()) addUntouchedGroup(untouched);
    contentLayout_->addStretch(1);
    sync();
}

void ReviewReductionsView::addGroup(const QString& title, const std::vector<ArmReduction>& reductions, const char* name,
                                    const QString& note, std::function<void()> selectAll) {
    if (reductions.empty()) return;
    contentLayout_->addWidget(groupHeader(localized("%@ (%lld)", {title, static_cast<long long>(reductions.size())}),
                                          name, std::move(selectAll), content_));
    if (!note.isEmpty()) {
        QLabel* label = captionLabel(note, "groupNote", content_);
        label->setWordWrap(true);
        contentLayout_->addWidget(label);
    }
    for (const ArmReduction& reduction : reductions) {
        auto* row = new ReductionRow(reduction, session_, content_);
        row->setProperty("group", QString::fromLatin1(name));
        rows_.push_back(row);
        contentLayout_->addWidget(row);
    }
}

void ReviewReductionsView::addUntouchedGroup(const std::vector<ArmReduction>& reductions) {
    const DisclosureGroup group = addDisclosureGroup(
        contentLayout_, content_, localized("Left untouched (%lld)", {static_cast<long long>(reductions.size())}),
        showUntouched_);
    for (const ArmReduction& item : reductions) {
        auto* row = new ReductionRow(item, session_, group.body);
        row->setProperty("group", QStringLiteral("group:untouched"));
        rows_.push_back(row);
        group.rows->addWidget(row);
    }
}

void ReviewReductionsView::sync() {
    for (ReductionRow* row : rows_) row->sync();
    const auto toTest = static_cast<long long>(session_.reductionsToTest().size());
    testBar_->setCount(static_cast<int>(toTest));
    summary_->setText(summary(session_));
    footnote_->setText(footnote(session_));
    untested_->setVisible(toTest > 0);
    untested_->setText(localized("%@ not tested yet: they stay as they are.", {Count::plugins(toTest)}));
    const bool batch = session_.batch().has_value();
    cancel_->setEnabled(!batch);
    back_->setEnabled(!batch);
    reduce_->setEnabled(!session_.chosenToReduce().empty() && !session_.hasOpenTests());
}

void ReviewReductionsView::confirmBatch() {
    if (alert_) return;
    alert_ = morvanel::batchAlert(this, static_cast<int>(session_.reductionsToTest().size()),
                                  [this] { session_.testReductions(); });
}

void ReviewReductionsView::confirmReduction() {
    if (alert_ || session_.chosenToReduce().empty() || session_.hasOpenTests()) return;
    auto* alert = new QMessageBox(this);
    alert->setObjectName("reductionAlert");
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
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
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
