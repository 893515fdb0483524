/*
 * Shows the outcome of an Intel-part removal and lets the user test the reduced plug-ins or bring
 * back the originals of those that fail. The page works on its own copy of the report, which
 * changes only when the session finishes with a different one. rebuild() throws the page widget
 * away and makes it anew from that copy, then ends in sync(), which sets what varies while the
 * same widgets stay: chip states, counts and enabled buttons. Signals that change which widgets
 * exist lead to rebuild(), the lighter ones to sync().
 */
#include "Morvanel/Views/Sheets/Cleanup/IntelResultView.h"

#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Sheets/Cleanup/FormatChip.h"
#include "Morvanel/Views/Sheets/Cleanup/TestBar.h"
#include "Morvanel/Views/Sheets/SheetWidgets.h"
#include "MorvanelCore/Support/Format.h"
#include "MorvanelCore/Support/PathText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace morvanel {

namespace {

// Gives the scroll area back and hands the layout for its rows out through `rows`; callers reach
// the content widget as rows->parentWidget(). The layout is installed before setWidget(), as
// QScrollArea needs in order to size its content.
QScrollArea* scrollList(const char* name, int spacing, QWidget* parent, QVBoxLayout*& rows) {
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(name);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget(scroll);
    rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(spacing);
    scroll->setWidget(list);
    return scroll;
}

} // namespace

// A report without a record counts as nothing reduced, even if it lists failures. Otherwise the
// record's items are counted, restored ones included: one item gives the singular text, three give
// "3 plugins reduced".
QString ReductionResultView::outcome(const UninstallReport& report) {
    if (!report.record) return localized("No plugin was reduced");
    const auto count = static_cast<long long>(report.record->items.size());
    return count == 1 ? localized("1 plugin reduced") : localized("%lld plugins reduced", {count});
}

ReductionResultView::ReductionResultView(UninstallReport report, CleanupSession& session, std::function<void()> onClose,
                                         QWidget* parent)
    : QWidget(parent), report_(std::move(report)), session_(session), onClose_(std::move(onClose)) {
    setObjectName("reductionResult");
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);

    // A restore replaces the session's report: the page follows it.
    connect(&session_, &CleanupSession::phaseChanged, this, [this] {
        const auto& phase = session_.phase();
        // An equal report is ignored, so a phase signal that brings nothing new leaves the widgets
        // and the scroll position alone.
        if (phase.is != CleanupSession::Phase::Case::finished || !phase.report || *phase.report == report_) return;
        report_ = *phase.report;
        rebuild();
    });
    // The notice and the products decide which widgets the page has (the notice line, a chip per
    // file found), so they need a rebuild. Test results, open tests, the batch and a running
    // restore only alter widgets already there.
    connect(&session_, &CleanupSession::noticeChanged, this, &ReductionResultView::rebuild);
    LibraryStore& store = session_.store();
    connect(&store, &LibraryStore::productsChanged, this, &ReductionResultView::rebuild);
    for (auto signal : {&LibraryStore::probeResultsChanged, &LibraryStore::activeProbesChanged})
        connect(&store, signal, this, &ReductionResultView::sync);
    for (auto signal : {&CleanupSession::batchChanged, &CleanupSession::isRestoringChanged})
        connect(&session_, signal, this, &ReductionResultView::sync);
    rebuild();
}

void ReductionResultView::rebuild() {
    if (page_) {
        // Out of the tree at once; deleted once the event that led here is done (a chip may be its sender).
        page_->hide();
        page_->setParent(nullptr);
        page_->deleteLater();
    }
    // These pointers belong to the page just discarded. Left in place, the sync() at the end would
    // add the new chips to them, and a later one would call into deleted widgets.
    chips_.clear();
    page_ = new QWidget(this);
    page_->setObjectName("page");
    auto* layout = new QVBoxLayout(page_);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);

    const bool reduced = report_.record.has_value();
    QWidget* outcomeLine = symbolLabel(reduced ? "checkmark.circle.fill" : "xmark.circle.fill",
                                       reduced ? Icons::Tint::green : Icons::Tint::red, outcome(report_),
                                       SheetFonts::title3(font()), page_);
    outcomeLine->setObjectName("outcome");
    layout->addWidget(outcomeLine);
    // Cleared for the same reason: a report without a record makes no test bar, and sync() relies
    // on null to skip it.
    testBar_ = nullptr;
    notice_ = nullptr;
    if (reduced) {
        QLabel* freed = plainLabel(
            localized("%@ can be freed by emptying the Trash.", {Format::bytes(report_.record->totalSize())}), page_,
            Icons::Tint::secondary);
        freed->setObjectName("freed");
        layout->addWidget(freed);
        auto* advice = new Notice("info.circle.fill", Icons::Tint::blue,
                                  localized("The originals are in the Trash. Test the reduced plugins here and in "
                                            "your DAW before emptying it: one that doesn't work can still be "
                                            "restored."),
                                  page_);
        advice->setObjectName("advice");
        layout->addWidget(advice);
        testBar_ = new TestBar(session_, true, page_);
        connect(testBar_, &TestBar::confirmRequested, this, &ReductionResultView::confirmBatch);
        layout->addWidget(testBar_);
        if (session_.notice()) {
            notice_ =
                new Notice("info.circle.fill", Icons::Tint::blue, QString::fromStdString(*session_.notice()), page_);
            notice_->setObjectName("sessionNotice");
            layout->addWidget(notice_);
        }
        QVBoxLayout* rows = nullptr;
        QScrollArea* list = scrollList("reducedList", 8, page_, rows);
        for (const TrashedItem& item : report_.record->items) rows->addWidget(row(item, rows->parentWidget()));
        // The stretch takes the height left over, so a few rows stay at the top instead of
        // spreading out.
        rows->addStretch(1);
        layout->addWidget(list, 1);
    }

    if (!report_.failures.empty()) {
        QLabel* heading = plainLabel(localized("Failed"), page_);
        heading->setObjectName("failedHeading");
        heading->setFont(SheetFonts::headline(font()));
        layout->addWidget(heading);
        QVBoxLayout* rows = nullptr;
        QScrollArea* list = scrollList("failures", 8, page_, rows);
        for (const OperationFailure& failure : report_.failures) {
            rows->addWidget(failureEntry(failure, rows->parentWidget()));
        }
        rows->addStretch(1);
        // The list of reduced files already has stretch 1 and takes the spare height; the failures
        // get a stretch only when that list is absent.
        layout->addWidget(list, reduced ? 0 : 1);
    }
    if (!reduced) layout->addStretch(1);

    auto* buttons = new QHBoxLayout();
    restore_ = new QPushButton(page_);
    restore_->setObjectName("restore");
    // Keeps Return from starting a restore; Close is the default button.
    restore_->setAutoDefault(false);
    connect(restore_, &QPushButton::clicked, this, [this] {
        // Checked again at the click, with the conditions sync() uses to enable the button, since
        // a test may have begun in between.
        if (!session_.isRestoring() && !session_.hasOpenTests()) session_.restoreFailedCopies(report_);
    });
    buttons->addWidget(restore_);
    buttons->addStretch(1);
    close_ = new QPushButton(localized("Close"), page_);
    close_->setObjectName("close");
    close_->setDefault(true);
    close_->setAutoDefault(true);
    connect(close_, &QPushButton::clicked, this, [this] {
        if (onClose_) onClose_();
    });
    buttons->addWidget(close_);
    layout->addLayout(buttons);
    layout_->addWidget(page_);
    // Must come last: it gives the restore button its text and visibility and uses both buttons,
    // which exist only from here on.
    sync();
}

QWidget* ReductionResultView::row(const TrashedItem& item, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName("reducedRow");
    row->setProperty("path", QString::fromStdString(item.originalPath));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* name = new ElidedLabel(QString::fromStdString(PathText::lastComponent(item.originalPath)), row);
    name->setObjectName("name");
    setPlainToolTip(name, QString::fromStdString(item.originalPath));
    layout->addWidget(name, 1);
    layout->addSpacing(12);
    // A restored file returns before the chip is made, so it never enters `chips_` and offers no
    // test.
    if (item.restored) {
        QLabel* restored = captionLabel(localized("Restored"), "restored", row);
        layout->addWidget(restored);
        return row;
    }
    // The report knows only paths, so the instance is looked up among the store's present products
    // and the first match wins. Without a match the row shows just the name; the rebuild on a
    // product change looks again.
    for (const PluginProduct& product : session_.store().products())
        for (const PluginInstance& instance : product.instances)
            if (instance.path == item.originalPath) {
                auto* chip = new FormatChip(instance, false, session_, row);
                // The row owns the chip as its parent; `chips_` only borrows it so that sync() can
                // reach it.
                chips_.push_back(chip);
                layout->addWidget(chip);
                return row;
            }
    return row;
}

void ReductionResultView::sync() {
    for (FormatChip* chip : chips_) chip->sync();
    if (testBar_) {
        testBar_->setCount(static_cast<int>(session_.untestedCopies(report_).size()));
        testBar_->sync();
    }
    // Two copies that failed their test give a visible button ending in "(2)"; with none it is
    // hidden.
    const auto failed = static_cast<long long>(session_.failedCopies(report_).size());
    restore_->setVisible(failed > 0);
    restore_->setText(localized("Restore Those That Don't Open (%lld)", {failed}));
    restore_->setEnabled(!session_.isRestoring() && !session_.hasOpenTests());
    // Close is held back only by a restore or a batch. A single open test blocks the restore
    // button but still lets the user leave.
    close_->setEnabled(!session_.isRestoring() && !session_.batch());
}

void ReductionResultView::confirmBatch() {
    if (alert_) return;
    // The callback runs when the user answers, later than this call, so it must notice if the
    // session is gone by then. The number in the alert is the one counted now and may differ from
    // what is tested after the answer.
    QPointer<CleanupSession> session(&session_);
    alert_ = morvanel::batchAlert(this, static_cast<int>(session_.untestedCopies(report_).size()), [this, session] {
        // The list is taken again when the user confirms.
        if (session) session->runTests(session->untestedCopies(report_));
    });
}

} // namespace morvanel
