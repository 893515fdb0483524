#pragma once

#include "Morvanel/Model/Sessions/CleanupSession.h"
#include "Morvanel/Views/Sheets/Review/ReviewList.h"
#include "Morvanel/Views/Support/Icons.h"

#include <QAbstractButton>

namespace morvanel {

/// What one plug-in file's chip in a cleanup review shows: red and struck through when the file would go, orange
/// with a cross when a kept file failed its test, green otherwise, with a check mark once it opened and an
/// hourglass while it is tested. A file the test client refuses cannot be clicked, and no chip can while its file
/// is tested or a batch runs.
struct ChipFace {
    using TestState = CleanupSession::TestState;

    PluginInstance instance;
    bool isRemoved = false;
    TestState state;
    bool batch = false; ///< a batch test runs

    /// The face of `instance`'s chip as the session stands now.
    static ChipFace of(const PluginInstance& instance, bool isRemoved, const CleanupSession& session);

    /// Whether a click starts a test (the test client does not refuse the file).
    bool isClickable() const { return state.is != TestState::Case::refused; }
    /// Whether a click does so now.
    bool isEnabled() const { return isClickable() && state.is != TestState::Case::testing && !batch; }
    /// The tint of the face: red, orange or green.
    Icons::Tint tint() const;
    /// The symbol before the label, empty for none.
    QString symbol() const;
    QString toolTip() const { return tooltip(instance, isRemoved, state); }
    /// The format's label, whether the file goes or stays, and `status`.
    QString accessibleName() const;
    /// The chip drawn at the origin in its own size, a click giving `action`.
    ReviewPiece piece(const QFont& base, int action) const;
    /// A digest of what the chip shows (for `ReviewLine::stateKey`).
    std::size_t stateKey() const;

    /// What the state means for the user, as the tooltip's and the accessible label's last part.
    static QString status(const TestState& state);
    /// Whether the file goes or stays, its version, architecture and `status`, joined by " · ".
    static QString tooltip(const PluginInstance& instance, bool isRemoved, const TestState& state);
};

/// A format chip as a button of its own, for the pages that are no long lists (the Intel part's result).
class FormatChip : public QAbstractButton {
    Q_OBJECT
public:
    using TestState = CleanupSession::TestState;

    FormatChip(PluginInstance instance, bool isRemoved, CleanupSession& session, QWidget* parent = nullptr);

    /// Follows the file's test state and the batch.
    void sync();

    const PluginInstance& instance() const { return face_.instance; }
    bool isRemoved() const { return face_.isRemoved; }
    const TestState& state() const { return face_.state; }
    bool isClickable() const { return face_.isClickable(); }
    Icons::Tint tint() const { return face_.tint(); }
    QString symbol() const { return face_.symbol(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;

private:
    CleanupSession& session_;
    ChipFace face_;
};

} // namespace morvanel
