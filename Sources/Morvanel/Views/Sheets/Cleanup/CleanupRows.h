#pragma once

#include "Morvanel/Model/Sessions/CleanupSession.h"
#include "Morvanel/Views/Sheets/Cleanup/FormatChip.h"
#include "Morvanel/Views/Sheets/Review/ReviewList.h"

#include <optional>
#include <vector>

namespace morvanel {

class RowBuilder;

/// One product under review: its checkbox, name, vendor and the warning of its verdict, a chip per file (the kept
/// ones first) and the size that would go. The checkbox (and a click on the texts) writes straight into the
/// session's choice; a product that nothing would be kept of, or whose kept files are damaged, cannot be chosen. A
/// click on a chip opens its file in an interactive test.
class CandidateRow : public ReviewLine {
public:
    CandidateRow(CleanupCandidate candidate, CleanupSession& session);

    const CleanupCandidate& candidate() const { return candidate_; }
    bool isChecked() const;
    bool isCheckEnabled() const;
    /// The warning under the vendor, if any.
    std::optional<QString> warning() const { return warning_; }
    /// The chips as they show now: kept files first.
    std::vector<ChipFace> chips() const;

    ReviewLayout layout(int width, const QFont& font) const override;
    void act(int action) override;
    QString accessibleText() const override;
    std::optional<Qt::CheckState> checkState() const override;
    std::size_t stateKey() const override;

private:
    CleanupCandidate candidate_;
    CleanupSession& session_;
    std::optional<QString> warning_;
};

/// One item of the AAX folders that is not a plug-in: its checkbox, name and what it is, and, while plug-ins that
/// stay may need it, why it cannot be chosen. A path stays chosen while it is locked; it counts again once the
/// plug-ins that need it are chosen too.
class LeftoverRow : public ReviewLine {
public:
    LeftoverRow(AAXLeftover leftover, CleanupSession& session);

    const AAXLeftover& leftover() const { return leftover_; }
    bool isChecked() const;
    bool isCheckEnabled() const;
    QString description() const;
    /// Why it cannot be chosen now, if so.
    std::optional<QString> warning() const;

    ReviewLayout layout(int width, const QFont& font) const override;
    void act(int action) override;
    QString accessibleText() const override;
    std::optional<Qt::CheckState> checkState() const override;
    std::size_t stateKey() const override;

private:
    AAXLeftover leftover_;
    CleanupSession& session_;
};

/// The size column of the cleanup rows: caption size, 66 wide, at the right.
ReviewPiece sizePiece(const QString& text, const QFont& font);

/// The start of a product's line in the cleanup reviews: its checkbox (with `checkAction`, and a click on the texts
/// ticking it too), its name, its vendor and the warning under them, if any.
void productLineStart(RowBuilder& row, const PluginProduct& product, Qt::CheckState state, bool enabled,
                      int checkAction, const std::optional<QString>& warning, const QFont& font);

} // namespace morvanel
