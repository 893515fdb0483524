/*
 * Shows one page of a stack for each phase of the cleanup session and moves on only when the
 * session reports a new phase. The choice and running pages are built at once, the review and the
 * result when their phase is first reached. Callbacks given to the pages close the dialog with a
 * result code, while Escape and the window's close button pass through a check of the phase. The
 * audio setup dialog follows a flag in the session's store, apart from the phases.
 */
#include "Morvanel/Views/Sheets/Cleanup/CleanupSheet.h"

#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Sheets/Cleanup/ChooseFormatsView.h"
#include "Morvanel/Views/Sheets/Cleanup/ReviewPluginsView.h"
#include "Morvanel/Views/Sheets/ResultView.h"
#include "Morvanel/Views/Sheets/SheetWidgets.h"
#include "Morvanel/Views/Support/SheetPresentation.h"

#include <QLabel>
#include <QProgressBar>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace morvanel {

using Phase = CleanupSession::Phase;
using Goal = CleanupSession::Goal;

// `done` counts finished files, so the one in work is done + 1: 2 of 5 done reads "3 of 5". With 5
// of 5 done the cap keeps it at 5 instead of 6.
QString CleanupSheet::reducingText(const CleanupSession::Batch& preparing) {
    const auto total = static_cast<long long>(preparing.total);
    const long long current = std::min<long long>(total, static_cast<long long>(preparing.done) + 1);
    return localized("Reducing %lld of %lld · %@", {current, total, preparing.current});
}

CleanupSheet::CleanupSheet(CleanupSession* session, AudioSetupFactory audioSetup, IntelPages intel, QWidget* parent)
    : QDialog(parent), session_(session), audioSetupFactory_(std::move(audioSetup)), intel_(std::move(intel)) {
    // As a child the session is destroyed with the sheet, so the caller must not delete it or use
    // it after the sheet has closed.
    session_->setParent(this);
    setObjectName("cleanupSheet");
    setWindowModality(Qt::WindowModal);
    setFixedSize(780, 660);
    // done() also deletes the dialog with this attribute, so the sheet has to be created with new.
    setAttribute(Qt::WA_DeleteOnClose);

    pages_ = new QStackedLayout(this);
    pages_->setContentsMargins(0, 0, 0, 0);
    choose_ = new ChooseFormatsView(
        *session_, [this] { done(QDialog::Rejected); }, intel_.count, this);
    pages_->addWidget(choose_);

    // The running page: an Intel-part removal counts its files, a move to the Trash only turns.
    running_ = new QWidget(this);
    running_->setObjectName("running");
    auto* layout = new QVBoxLayout(running_);
    layout->setSpacing(12);
    layout->addStretch(1);
    runningBar_ = new QProgressBar(running_);
    runningBar_->setObjectName("runningProgress");
    runningBar_->setTextVisible(false);
    layout->addWidget(runningBar_, 0, Qt::AlignHCenter);
    runningText_ = plainLabel({}, running_, Icons::Tint::secondary);
    runningText_->setObjectName("runningText");
    layout->addWidget(runningText_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    pages_->addWidget(running_);
    showPreparing(session_->preparing());
    // Only one source may drive the running page: with followPreparing set, the session's own
    // signal is not connected, or the two could overwrite each other.
    if (intel_.followPreparing)
        intel_.followPreparing(*session_, this, [this](const auto& preparing) { showPreparing(preparing); });
    else
        connect(session_, &CleanupSession::preparingChanged, this, [this] { showPreparing(session_->preparing()); });

    connect(session_, &CleanupSession::phaseChanged, this, &CleanupSheet::showPhase);
    connect(&session_->store(), &LibraryStore::showAudioSetupChanged, this, &CleanupSheet::presentAudioSetupIfAsked);
    // Signals tell only of changes. A session that is already past choosing, or a store that
    // already asks for the setup, is caught by these two calls.
    showPhase();
    presentAudioSetupIfAsked();
}

void CleanupSheet::showPreparing(const std::optional<CleanupSession::Batch>& preparing) {
    if (preparing) {
        runningBar_->setFixedWidth(260);
        // A total of 0 still gets the range 0 to 1, because Qt takes 0 to 0 as a busy bar without
        // a known end. The branch below uses just that for the move to the Trash.
        runningBar_->setRange(0, std::max(preparing->total, 1));
        runningBar_->setValue(std::min(preparing->done, preparing->total));
        runningText_->setText(reducingText(*preparing));
    } else {
        runningBar_->setFixedWidth(200);
        runningBar_->setRange(0, 0);
        runningText_->setText(localized("Moving to the Trash…"));
    }
}

// A finished sheet says no here as well: it ends through the result's close callback, which calls
// done() with Accepted and does not ask this method.
bool CleanupSheet::canCancel() const {
    switch (session_->phase().is) {
    case Phase::Case::choosing: return true;
    case Phase::Case::reviewing: return !session_->batch();
    case Phase::Case::running:
    case Phase::Case::finished: return false;
    }
    return false;
}

// QDialog sends both Escape and its close event here. When nothing is done the dialog stays
// visible and Qt ignores the close.
void CleanupSheet::reject() {
    if (canCancel()) QDialog::reject();
}

void CleanupSheet::showPhase() {
    const Phase& phase = session_->phase();
    const bool intelGoal = session_->goal() == Goal::removeIntelPart;
    const auto close = [this] { done(QDialog::Rejected); };
    switch (phase.is) {
    case Phase::Case::choosing:
        // The review starts afresh next time: its disclosure and alert state live only while it is shown.
        pages_->setCurrentWidget(choose_);
        // deleteLater() lets a handler inside the review finish if its click led back here. The
        // pointer is cleared at once, since it would otherwise stay set until the event loop runs
        // and the next review would reuse the dying page.
        if (review_) {
            review_->hide();
            review_->setParent(nullptr);
            review_->deleteLater();
            review_ = nullptr;
        }
        break;
    case Phase::Case::reviewing:
        // Built once per visit to this phase: a repeated signal finds the page and keeps its
        // state.
        if (!review_) {
            if (intelGoal && intel_.review)
                review_ = intel_.review(*session_, close, this);
            else if (!intelGoal)
                review_ = new ReviewPluginsView(*session_, close, this);
            if (review_) pages_->addWidget(review_);
        }
        if (review_)
            pages_->setCurrentWidget(review_);
        else
            session_->back(); // no review for this goal: stay with the choice
        break;
    case Phase::Case::running: pages_->setCurrentWidget(running_); break;
    case Phase::Case::finished:
        // The result is built from the report, so without one the page shown before stays up. A
        // second signal does not build it again.
        if (!result_ && phase.report) {
            const auto closeDone = [this] { done(QDialog::Accepted); };
            if (intelGoal && intel_.result)
                result_ = intel_.result(*phase.report, *session_, closeDone, this);
            else
                result_ = new ResultView(*phase.report, false, closeDone, this);
            result_->setObjectName("result");
            pages_->addWidget(result_);
        }
        if (result_) pages_->setCurrentWidget(result_);
        break;
    }
}

// Runs when the store's flag is set and also when it is cleared, so the flag is tested first. The
// guarded pointer keeps a second dialog from opening over the first and empties itself when that
// dialog is destroyed.
void CleanupSheet::presentAudioSetupIfAsked() {
    if (!session_->store().showAudioSetup() || audioSetup_ || !audioSetupFactory_) return;
    QDialog* sheet = audioSetupFactory_(this);
    if (!sheet) return;
    audioSetup_ = sheet;
    // Saving or cancelling the setup clears the store's request, which lets the waiting test go on.
    connect(sheet, &QDialog::finished, this, [this] { session_->store().setShowAudioSetup(false); });
    presentSheet(sheet);
}

} // namespace morvanel
