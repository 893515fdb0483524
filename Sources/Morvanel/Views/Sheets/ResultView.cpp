/*
 * Builds the page that ends a removal out of one UninstallReport. The constructor lays everything
 * out once, from top to bottom: the outcome, the services notice when asked for, the failures if
 * there are some, and a footer with the close button. The report is not kept, so showing another
 * result takes a new widget. What closing means is left to the caller's callback.
 */
#include "Morvanel/Views/Sheets/ResultView.h"

#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Sheets/SheetWidgets.h"
#include "MorvanelCore/Support/Format.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace morvanel {

QString ResultView::outcome(const UninstallReport& report) {
    // A report without a record means nothing moved. With a record, the number of its items picks
    // the text: 1 takes the singular, 3 gives "3 items moved to the Trash", and an empty list
    // would give the plural with 0.
    if (!report.record) return localized("No items were moved");
    const auto count = static_cast<long long>(report.record->items.size());
    return count == 1 ? localized("1 item moved to the Trash") : localized("%lld items moved to the Trash", {count});
}

ResultView::ResultView(UninstallReport report, bool touchedServices, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);

    // The record alone decides the mark and its tint. A removal that moved 3 items and failed on 1
    // shows the green mark here and the failure further down.
    const bool moved = report.record.has_value();
    QWidget* outcomeLine =
        symbolLabel(moved ? "checkmark.circle.fill" : "xmark.circle.fill",
                    moved ? Icons::Tint::green : Icons::Tint::red, outcome(report), SheetFonts::title3(font()), this);
    outcomeLine->setObjectName("outcome");
    if (moved) {
        auto* box = new QWidget(this);
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        // Adding the line to this column makes the box its parent in place of the page.
        column->addWidget(outcomeLine);
        QLabel* freed = plainLabel(localized("%@ can be freed by emptying the Trash. Until you do, you can restore "
                                             "everything from History.",
                                             {Format::bytes(report.record->totalSize())}),
                                   box, Icons::Tint::secondary);
        freed->setObjectName("freed");
        freed->setWordWrap(true);
        column->addWidget(freed);
        layout->addWidget(box);
    } else {
        layout->addWidget(outcomeLine);
    }

    if (touchedServices) {
        auto* notice = new Notice("arrow.clockwise.circle", Icons::Tint::blue,
                                  localized("You removed background services: they'll stay active until the Mac "
                                            "restarts."),
                                  this);
        notice->setObjectName("servicesNotice");
        layout->addWidget(notice);
    }

    if (!report.failures.empty()) {
        QLabel* heading = plainLabel(localized("Failed"), this);
        heading->setObjectName("failedHeading");
        heading->setFont(SheetFonts::headline(font()));
        layout->addWidget(heading);
        auto* scroll = new QScrollArea(this);
        scroll->setObjectName("failures");
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        auto* list = new QWidget(scroll);
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(8);
        for (const OperationFailure& failure : report.failures) {
            rows->addWidget(failureEntry(failure, list));
        }
        // The scroll area stretches the list to its viewport, so this takes up the spare height
        // and keeps a few entries together at the top.
        rows->addStretch(1);
        scroll->setWidget(list);
        layout->addWidget(scroll, 1);
    } else {
        // With no failure list to fill the page, the stretch keeps the footer at the bottom.
        layout->addStretch(1);
    }

    auto* footer = new QHBoxLayout();
    footer->addStretch(1);
    auto* close = new QPushButton(localized("Close"), this);
    close->setObjectName("close");
    close->setDefault(true);
    close->setAutoDefault(true);
    // The button does nothing but run the callback. It may be empty, and calling an empty
    // std::function throws, hence the test.
    connect(close, &QPushButton::clicked, this, [onClose = std::move(onClose)] {
        if (onClose) onClose();
    });
    footer->addWidget(close);
    layout->addLayout(footer);
}

} // namespace morvanel
