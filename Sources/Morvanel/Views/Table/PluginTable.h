#pragma once

#include "Morvanel/Model/Library/TableMenu.h"

#include <QStyleOptionViewItem>
#include <QTableView>
#include <QWidget>

#include <functional>
#include <vector>

class QFrame;
class QMenu;

namespace morvanel {

class AppUpdater;
class EmptyStateView;
class LibraryStore;
class PluginTableModel;
class ScanningView;
class StatusBar;
class UpdateBanner;

/// The table view itself: Delete and Backspace ask for an uninstall of the selection. It tells how the user changed
/// the selection, since that decides what happens to selected products that the filters hide: a plain click or key
/// move replaces the whole selection, a Ctrl- or Shift-click extends or toggles it. A right-click never changes it.
class PluginTableView : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;
    /// A mouse or key event of the user is being handled.
    bool isHandlingInput() const { return inputDepth_ > 0; }
    /// How the view draws the cell at `index` now: its style options and its place.
    QStyleOptionViewItem itemOption(const QModelIndex& index) const;
Q_SIGNALS:
    void deletePressed();
    /// The user changed the selection with the mouse or the keyboard; `replaces` when the change replaces the whole
    /// selection (a plain click, a key move, Select All) rather than adding to it or taking from it.
    void userSelected(bool replaces);

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    /// Runs one input event's own handling and reports the selection change it made.
    template <typename Handle>
    void userInput(Handle handle);

    int inputDepth_ = 0;             ///< input events being handled (a double click runs a press inside)
    mutable bool commanded_ = false; ///< a selection command came from the input now handled
    mutable bool replaces_ = false;  ///< that command cleared the selection first
};

/// The middle of the main window: the products that pass the search and the filters in seven sortable columns,
/// an overlay for an empty table, the update banner while an update is ready, and the status bar. The rows, their
/// order and the selection belong to the store: the table shows them and writes back the user's own changes.
class PluginTable : public QWidget {
    Q_OBJECT

public:
    /// `onUninstall` starts an uninstall of the products given (an empty list does nothing there).
    PluginTable(LibraryStore& store, AppUpdater& updater, std::function<void(std::vector<PluginProduct>)> onUninstall,
                QWidget* parent = nullptr);

    PluginTableView* view() const { return view_; }
    PluginTableModel* model() const { return model_; }
    StatusBar* statusBar() const { return status_; }
    /// The overlay shown now: "scanning", "searchEmpty", "noResults", "noPlugins", or "" for none.
    QString overlay() const { return overlay_; }
    /// The context menu for the row at `pos` in the view's viewport (the selection, that row, or nothing).
    QMenu* contextMenu(const QPoint& pos);

    /// The tooltip of a cell at its current width: the model's help text, with the cell's whole text when the cell
    /// shows it cut.
    QString cellToolTip(int row, int column) const;

    /// The narrowest a column may be: its own minimum, or more where its title and sort indicator need it.
    int columnMinimum(int column) const;

    /// Reveals a file, selected, in the desktop's file manager, or opens its folder where none answers; an alert
    /// on `parent`'s window (else the active one) says so when nothing can.
    static void showInFileManager(const std::string& path, QWidget* parent = nullptr);

private:
    void reload();
    void reselect();
    /// Writes the view's selection to the store: the selected rows, and unless `replaces`, the selected products
    /// that are hidden now.
    void userChangedSelection(bool replaces);
    void refreshOverlay();
    void refreshSortIndicator();
    /// Fits the columns to the table's width: the name column takes what the others leave, never less than its
    /// minimum; where that is too little, the others give up width down to their minimums.
    void fitColumns();
    bool eventFilter(QObject* watched, QEvent* event) override;

    LibraryStore& store_;
    AppUpdater& updater_;
    std::function<void(std::vector<PluginProduct>)> onUninstall_;
    PluginTableView* view_;
    PluginTableModel* model_;
    ScanningView* scanning_;
    EmptyStateView* empty_;
    UpdateBanner* banner_;
    QFrame* bannerDivider_;
    StatusBar* status_;
    QString overlay_;
    bool syncing_ = false;            ///< the selection is being set from the store, not by the user
    bool fitting_ = false;            ///< the columns are being fitted, not resized by the user
    std::vector<int> preferredWidth_; ///< each column's width as last set by the user (at first its ideal width)
};

} // namespace morvanel
