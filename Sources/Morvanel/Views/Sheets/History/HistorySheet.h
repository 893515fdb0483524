#pragma once

#include "Morvanel/Model/Sessions/HistorySession.h"
#include "MorvanelCore/Removal/HistoryRecord.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <optional>
#include <set>
#include <string>

class QLabel;
class QStackedLayout;
class QVBoxLayout;

namespace morvanel {

class LibraryStore;

/// One removal of the history: its title, date, item count and freed space, a Restore button (or a spinner while
/// it is being restored, or "Restored" once every item is back), and, disclosed, the state of each item.
class HistoryRow : public QWidget {
    Q_OBJECT
public:
    /// `isBusy`: this record is being restored; `isLocked`: some restore runs.
    HistoryRow(const HistoryRecord& record, bool isBusy, bool isLocked, bool expanded, std::function<void()> onRestore,
               QWidget* parent = nullptr);

    /// The state of one item: "Restored", "In the Trash" or "Trash emptied".
    static QString state(const TrashedItem& item);
    /// The line under the title: date, item count and freed space.
    static QString summary(const HistoryRecord& record);

    bool isExpanded() const;
    void setExpanded(bool expanded);

Q_SIGNALS:
    void expandedChanged(bool expanded);

private:
    QWidget* items_;
};

/// The window-modal sheet of the removal history, newest first, from which the items of a removal go back to
/// their places. Each time it is shown it reads the history file again. It shows a `HistorySession`, which it owns
/// and which runs the restores.
///
/// The sheet may close while a restore runs: the restore goes on, and when it ends the history is reloaded and
/// the library scanned all the same; only what the sheet itself shows is skipped.
class HistorySheet : public QDialog {
    Q_OBJECT
public:
    /// Shows `session`, which it takes over.
    HistorySheet(HistorySession* session, QWidget* parent = nullptr);
    /// With a session on the running machine's engine: the user's Trash, the password prompt, the signature checker.
    explicit HistorySheet(LibraryStore& store, QWidget* parent = nullptr);

    HistorySession& session() const { return *session_; }
    /// The record being restored.
    const std::optional<UUID>& busy() const { return session_->busy(); }
    /// The text that reports the last restore.
    const std::optional<QString>& outcome() const { return session_->outcome(); }
    /// The rows, in the order of the history.
    const QList<HistoryRow*>& rows() const { return rows_; }

    /// Has the session put every item of `record` that is not restored yet back.
    void restore(const HistoryRecord& record);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    /// The placeholder's symbol and texts: an empty history, or one that cannot be read now and why.
    void showPlaceholder(const std::optional<std::string>& unreadable);
    void showOutcome();

    HistorySession* session_;
    std::set<UUID> expanded_;
    QList<HistoryRow*> rows_;
    QStackedLayout* content_;
    QWidget* placeholder_;
    QVBoxLayout* list_;
    QLabel* outcomeLabel_;
};

} // namespace morvanel
