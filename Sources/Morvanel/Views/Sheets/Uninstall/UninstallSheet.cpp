/*
 * Puts the pages of one uninstall into a stacked layout and shows the one that fits the session's
 * phase. The constructor builds the review and the progress page and follows phaseChanged; the
 * result page is made when the session finishes with a report. The first show event prepares the
 * session, and later changes of mode prepare it again. The sheet ends with Rejected from the
 * review and with Accepted from the result.
 */
#include "Morvanel/Views/Sheets/Uninstall/UninstallSheet.h"

#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Sheets/ResultView.h"
#include "Morvanel/Views/Sheets/SheetWidgets.h"
#include "Morvanel/Views/Sheets/Uninstall/UninstallReview.h"

#include <QProgressBar>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace morvanel {
namespace {

QWidget* runningPage(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName("running");
    auto* layout = new QVBoxLayout(page);
    layout->setSpacing(12);
    layout->addStretch(1);
    auto* progress = new QProgressBar(page);
    // A range of 0 to 0 makes the bar a busy indicator, as there is no progress value to show.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumWidth(200);
    layout->addWidget(progress, 0, Qt::AlignHCenter);
    QLabel* text = plainLabel(localized("Moving to the Trash…"), page, Icons::Tint::secondary);
    layout->addWidget(text, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

} // namespace

UninstallSheet::UninstallSheet(UninstallSession* session, QWidget* parent) : QDialog(parent), session_(session) {
    session_->setParent(this);
    setObjectName("uninstallSheet");
    setWindowModality(Qt::WindowModal);
    setFixedSize(780, 660);
    setAttribute(Qt::WA_DeleteOnClose);

    pages_ = new QStackedLayout(this);
    pages_->setContentsMargins(0, 0, 0, 0);
    auto* review = new ReviewView(
        *session_, [this] { done(QDialog::Rejected); }, this);
    review->setObjectName("review");
    // showPhase() picks these pages by index, so the review must be added first (0) and the
    // running page second (1).
    pages_->addWidget(review);
    pages_->addWidget(runningPage(this));
    connect(session_, &UninstallSession::phaseChanged, this, &UninstallSheet::showPhase);
    showPhase();
}

void UninstallSheet::reject() {
    if (session_->phase() == UninstallSession::Phase::reviewing) QDialog::reject();
}

void UninstallSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A sheet can be shown more than once; the flag keeps a second show from adding another
    // modeChanged connection.
    if (prepared_) return;
    prepared_ = true;
    session_->prepare();
    // Every change of mode prepares again: the DAWs are asked anew, and the first switch to the complete mode
    // starts the search.
    connect(session_, &UninstallSession::modeChanged, this, [this] { session_->prepare(); });
}

void UninstallSheet::showPhase() {
    switch (session_->phase()) {
    case UninstallSession::Phase::reviewing: pages_->setCurrentIndex(0); break;
    case UninstallSession::Phase::running: pages_->setCurrentIndex(1); break;
    case UninstallSession::Phase::finished:
        // A repeated finished phase reuses the page already made. Without a report no page is made
        // and the current one stays.
        if (!result_ && session_->report()) {
            result_ = new ResultView(
                *session_->report(), session_->removedServices(), [this] { done(QDialog::Accepted); }, this);
            result_->setObjectName("result");
            pages_->addWidget(result_);
        }
        if (result_) pages_->setCurrentWidget(result_);
        break;
    }
}

} // namespace morvanel
