#pragma once

#include "Morvanel/Model/Sessions/CleanupSession.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QStackedLayout;

namespace morvanel {

class ChooseFormatsView;

/// The window-modal sheet of one format cleanup: the goal and formats while the session chooses, the review while
/// it reviews, a progress page while it runs, the result when it has finished. It owns its session, so closing the
/// sheet drops it. It closes only through "Cancel" (or Escape) while choosing or reviewing without a batch, and
/// "Close" in the result. While it is up, the test audio setup that a test asks for appears above it.
class CleanupSheet : public QDialog {
    Q_OBJECT
public:
    /// The pages of the Intel-part goal, which their own views build. Until they are given the goal has no review
    /// (the sheet stays on the goal step) and its result shows as any other.
    struct IntelPages {
        /// The review of the files whose Intel part may go; `onCancel` closes the sheet.
        std::function<QWidget*(CleanupSession&, std::function<void()> onCancel, QWidget* parent)> review;
        /// The result of an Intel-part removal; `onClose` closes the sheet.
        std::function<QWidget*(const UninstallReport&, CleanupSession&, std::function<void()> onClose, QWidget* parent)>
            result;
        /// The number of files whose Intel part may go, for the goal step (nothing: the session's reductions).
        std::function<int(const CleanupSession&)> count;
        /// Calls `show` whenever the progress of an Intel-part removal changes (nothing: the sheet follows the
        /// session's `preparing` itself).
        std::function<void(CleanupSession&, QObject* context,
                           std::function<void(const std::optional<CleanupSession::Batch>&)> show)>
            followPreparing;
    };
    /// Builds the test audio setup sheet as a child of the given sheet (nothing: none is shown).
    using AudioSetupFactory = std::function<QDialog*(QWidget* parent)>;

    /// Takes the session over (it becomes the sheet's child).
    CleanupSheet(CleanupSession* session, AudioSetupFactory audioSetup = {}, IntelPages intel = {},
                 QWidget* parent = nullptr);

    CleanupSession& session() const { return *session_; }
    /// The audio setup sheet while it is shown above this one.
    QDialog* audioSetupSheet() const { return audioSetup_; }

    /// The progress line of an Intel-part removal: the file being worked on (counted from 1, never past the total).
    static QString reducingText(const CleanupSession::Batch& preparing);

    /// Escape and the window's close button end the sheet only where "Cancel" would.
    void reject() override;

private:
    void showPhase();
    /// The running page: the Intel-part removal's progress, or the move to the Trash.
    void showPreparing(const std::optional<CleanupSession::Batch>& preparing);
    void presentAudioSetupIfAsked();
    /// Whether "Cancel" is there and enabled now.
    bool canCancel() const;

    CleanupSession* session_;
    AudioSetupFactory audioSetupFactory_;
    IntelPages intel_;
    QStackedLayout* pages_;
    ChooseFormatsView* choose_;
    QWidget* running_;
    QProgressBar* runningBar_;
    QLabel* runningText_;
    QPointer<QWidget> review_;
    QPointer<QWidget> result_;
    QPointer<QDialog> audioSetup_;
};

} // namespace morvanel
