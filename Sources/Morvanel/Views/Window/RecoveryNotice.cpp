#include "Morvanel/Views/Window/RecoveryNotice.h"

#include "Morvanel/Model/Sessions/RecoverySession.h"
#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Sheets/SheetWidgets.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace morvanel {

RecoveryNotice::RecoveryNotice(RecoverySession& session, QWidget* parent) : QWidget(parent), session_(session) {
    setObjectName("recoveryNotice");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(6);

    auto* head = new QHBoxLayout();
    auto* notice = new Notice("clock.arrow.circlepath", Icons::Tint::blue,
                              localized("Morvanel put in order what an interrupted operation left behind:"), this);
    notice->setObjectName("recoveryHeading");
    head->addWidget(notice, 1);
    QPushButton* close = sheetButton(localized("Close"), "closeRecovery", this);
    head->addWidget(close, 0, Qt::AlignTop);
    layout->addLayout(head);

    // A long list scrolls within a few lines' height, so the library stays in view.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("recoveredItems");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMaximumHeight(140);
    auto* list = new QWidget(scroll);
    rows_ = new QVBoxLayout(list);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(8);
    scroll->setWidget(list);
    layout->addWidget(scroll);

    connect(close, &QPushButton::clicked, &session_, &RecoverySession::dismiss);
    connect(&session_, &RecoverySession::notesChanged, this, &RecoveryNotice::refresh);
    refresh();
}

QList<QWidget*> RecoveryNotice::entries() const {
    QList<QWidget*> out;
    for (int i = 0; i < rows_->count(); ++i)
        if (QWidget* widget = rows_->itemAt(i)->widget()) out << widget;
    return out;
}

void RecoveryNotice::refresh() {
    clearRows(rows_);
    QWidget* list = rows_->parentWidget();
    for (const OperationFailure& note : session_.notes()) rows_->addWidget(failureEntry(note, list));
    setVisible(!session_.notes().empty());
}

} // namespace morvanel
