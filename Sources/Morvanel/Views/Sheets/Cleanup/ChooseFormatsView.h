#pragma once

#include "Morvanel/Model/Sessions/CleanupSession.h"

#include <QWidget>

#include <functional>
#include <vector>

class QButtonGroup;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace morvanel {

/// The first step of the cleanup sheet: the goal, for the two format goals the formats to keep or remove with
/// what each touches, an explanation of what happens, and "Next" to the review. Keeps no state of its own: the
/// goal and the ticks are the session's, so switching goals shows each goal's earlier ticks again.
class ChooseFormatsView : public QWidget {
    Q_OBJECT
public:
    /// `reductionCount` gives the number of files whose Intel part may go (nothing: the session's reductions).
    ChooseFormatsView(CleanupSession& session, std::function<void()> onCancel,
                      std::function<int(const CleanupSession&)> reductionCount = {}, QWidget* parent = nullptr);

    /// The bottom bar's count of what the goal would look at.
    static QString summary(const CleanupSession& session, int reductions);

private:
    /// Builds the goal's content anew (goal changed).
    void rebuild();
    /// Brings the segments, checkboxes, summary and "Next" to the session.
    void sync();

    CleanupSession& session_;
    std::function<int(const CleanupSession&)> reductionCount_;
    std::vector<QPushButton*> segments_;
    QWidget* content_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
    QLabel* summary_ = nullptr;
    QPushButton* next_ = nullptr;
    std::vector<std::function<void()>> syncs_;
};

} // namespace morvanel
