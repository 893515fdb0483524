#pragma once

#include "Morvanel/Model/Library/TableMenu.h"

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

/// The table view itself: Delete and Backspace ask for an uninstall of the selection.
class PluginTableView : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;
Q_SIGNALS:
    void deletePressed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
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

    /// Reveals a file, selected, in the desktop's file manager (the freedesktop FileManager1 call).
    static void showInFileManager(const std::string& path);

private:
    void reload();
    void reselect();
    void userChangedSelection();
    void refreshOverlay();
    void refreshSortIndicator();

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
    bool syncing_ = false; ///< the selection is being set from the store, not by the user
};

} // namespace morvanel
