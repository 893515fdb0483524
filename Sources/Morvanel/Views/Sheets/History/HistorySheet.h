#pragma once

#include "MorvanelCore/Platform/PathContext.h"
#include "MorvanelCore/Removal/HistoryRecord.h"
#include "MorvanelCore/Removal/UninstallEngine.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>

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
/// their places. Each time it is shown it reads the history file again; after a restore it reloads the history
/// and has the library scanned.
///
/// The sheet may close while a restore runs: the restore goes on, and when it ends the history is reloaded and
/// the library scanned all the same; only what the sheet itself shows is skipped.
class HistorySheet : public QDialog {
    Q_OBJECT
public:
    /// A new engine for one restore, with its Trash, administrator runner and signature checker.
    using EngineFactory = std::function<std::unique_ptr<UninstallEngine>(const PathContext& context)>;

    /// Puts back the items of `record` that are not restored yet; runs off the main thread and throws as the
    /// engine's restore does.
    using Restorer = std::function<RestoreReport(const HistoryRecord& record)>;
    /// A restorer that makes a new engine from `engine` over `context` for each restore.
    static Restorer restorer(PathContext context, EngineFactory engine);

    HistorySheet(LibraryStore& store, Restorer restorer, QWidget* parent = nullptr);
    /// With the running machine's engine: the user's Trash, the password prompt, the signature checker.
    explicit HistorySheet(LibraryStore& store, QWidget* parent = nullptr);

    /// The record being restored.
    const std::optional<UUID>& busy() const { return busy_; }
    /// The text that reports the last restore.
    const std::optional<QString>& outcome() const { return outcome_; }
    /// The rows, in the order of the history.
    const QList<HistoryRow*>& rows() const { return rows_; }

    /// Puts every item of `record` that is not restored yet back, off the main thread; then reloads the history
    /// and has the library scanned.
    void restore(const HistoryRecord& record);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void setOutcome(std::optional<QString> outcome);

    LibraryStore& store_;
    Restorer restorer_;
    std::optional<UUID> busy_;
    std::optional<QString> outcome_;
    std::set<UUID> expanded_;
    QList<HistoryRow*> rows_;
    QStackedLayout* content_;
    QVBoxLayout* list_;
    QLabel* outcomeLabel_;
};

} // namespace morvanel
