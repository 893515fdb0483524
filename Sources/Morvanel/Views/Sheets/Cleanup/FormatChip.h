#pragma once

#include "Morvanel/Model/Sessions/CleanupSession.h"
#include "Morvanel/Views/Support/Icons.h"

#include <QAbstractButton>

namespace morvanel {

/// A small coloured label of one plug-in file's format in the cleanup review: red and struck through when the file
/// would go, orange with a cross when a kept file failed its test, green otherwise, with a check mark once it opened
/// and an hourglass while it is tested. A click opens the file in an interactive test; a file the test client
/// refuses cannot be clicked, and no chip can while its file is tested or a batch runs.
class FormatChip : public QAbstractButton {
    Q_OBJECT
public:
    using TestState = CleanupSession::TestState;

    FormatChip(PluginInstance instance, bool isRemoved, CleanupSession& session, QWidget* parent = nullptr);

    /// Follows the file's test state and the batch.
    void sync();

    const PluginInstance& instance() const { return instance_; }
    bool isRemoved() const { return isRemoved_; }
    const TestState& state() const { return state_; }
    /// Whether a click starts a test (the test client does not refuse the file).
    bool isClickable() const;
    /// The tint of the face: red, orange or green.
    Icons::Tint tint() const;
    /// The symbol before the label, empty for none.
    QString symbol() const;

    /// What the state means for the user, as the tooltip's and the accessible label's last part.
    static QString status(const TestState& state);
    /// Whether the file goes or stays, its version, architecture and `status`, joined by " · ".
    static QString tooltip(const PluginInstance& instance, bool isRemoved, const TestState& state);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;

private:
    PluginInstance instance_;
    bool isRemoved_;
    CleanupSession& session_;
    TestState state_;
};

} // namespace morvanel
