#pragma once

#include "Morvanel/Model/Sessions/CleanupSession.h"

#include <QWidget>

#include <vector>

class QCheckBox;
class QLabel;

namespace morvanel {

class FormatChip;

/// One product under review: its checkbox, name, vendor and the warning of its verdict, a chip per file (the kept
/// ones first) and the size that would go. The checkbox writes straight into the session's choice; a product that
/// nothing would be kept of, or whose kept files are damaged, cannot be chosen.
class CandidateRow : public QWidget {
    Q_OBJECT
public:
    CandidateRow(CleanupCandidate candidate, CleanupSession& session, QWidget* parent = nullptr);

    const CleanupCandidate& candidate() const { return candidate_; }
    QCheckBox* checkBox() const { return check_; }
    const std::vector<FormatChip*>& chips() const { return chips_; }
    /// Brings the checkbox and the chips to the session.
    void sync();

private:
    CleanupCandidate candidate_;
    CleanupSession& session_;
    QCheckBox* check_;
    std::vector<FormatChip*> chips_;
};

/// One item of the AAX folders that is not a plug-in: its checkbox, name and what it is, and, while plug-ins that
/// stay may need it, why it cannot be chosen. A path stays chosen while it is locked; it counts again once the
/// plug-ins that need it are chosen too.
class LeftoverRow : public QWidget {
    Q_OBJECT
public:
    LeftoverRow(AAXLeftover leftover, CleanupSession& session, QWidget* parent = nullptr);

    const AAXLeftover& leftover() const { return leftover_; }
    QCheckBox* checkBox() const { return check_; }
    /// Brings the checkbox and the warning to the session's choice.
    void sync();

private:
    AAXLeftover leftover_;
    CleanupSession& session_;
    QCheckBox* check_;
    QLabel* warning_;
};

} // namespace morvanel
