#pragma once

#include "MorvanelCore/Model/PluginProduct.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QAction;
class QDialog;
class QLineEdit;
class QSplitter;
class QToolBar;

namespace morvanel {

class AppUpdater;
class LibraryStore;
class PluginTable;
class RecoveryNotice;
class RecoverySession;
class SidebarView;

/// The content of the main window: the filter sidebar, the plug-in table and the inspector in a split view, the
/// toolbar's actions and search field, and the four sheets (uninstall, format cleanup, audio setup, history). It
/// owns a workflow's sheet (and with it the session) while the sheet is shown. Each time it is shown it asks for a
/// scan; the first time, it also recovers what interrupted operations left behind, and says what it did above the
/// library.
class ContentView : public QWidget {
    Q_OBJECT

public:
    ContentView(LibraryStore& store, AppUpdater& updater, QWidget* parent = nullptr);

    LibraryStore& store() const { return store_; }
    AppUpdater& updater() const { return updater_; }
    /// The number of rows the plug-in table shows.
    int shownRowCount() const;

    /// At least 980 × 560, and wide enough for the sidebar, every column of the table at its minimum width and,
    /// while it is shown, the inspector; tall enough for the status bar under the table.
    QSize minimumSizeHint() const override;

    bool showInspector() const { return showInspector_; }
    void setShowInspector(bool show);

    /// A complete uninstall of `products` (nothing for none), or of one file of one product.
    void uninstall(std::vector<PluginProduct> products);
    void uninstallFormat(const PluginProduct& product, const PluginInstance& file);
    /// Asks the store for the audio setup, whose sheet shows on the main window or over the cleanup sheet; a sheet
    /// already open for it comes to the front.
    void askForAudioSetup();

    QToolBar* toolbar() const { return toolbar_; }
    QLineEdit* searchField() const { return search_; }
    SidebarView* sidebar() const { return sidebar_; }
    PluginTable* table() const { return table_; }
    QWidget* inspector() const { return inspector_; }
    QSplitter* splitter() const { return splitter_; }
    RecoverySession& recovery() const { return *recovery_; }
    RecoveryNotice* recoveryNotice() const { return recoveryNotice_; }
    /// The sheet shown now, if any.
    QDialog* uninstallSheet() const { return uninstallSheet_; }
    QDialog* cleanupSheet() const { return cleanupSheet_; }
    QDialog* audioSetupSheet() const { return audioSetupSheet_; }
    QDialog* historySheet() const { return historySheet_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QAction* addAction(const QString& name, const QString& title, const QString& symbol, const QString& help);
    void openSheet(QPointer<QDialog>& slot, QDialog* sheet);
    void presentAudioSetupIfAsked();
    void refreshActions();

    LibraryStore& store_;
    AppUpdater& updater_;
    bool showInspector_ = true;
    QToolBar* toolbar_ = nullptr;
    QLineEdit* search_ = nullptr;
    QSplitter* splitter_ = nullptr;
    RecoverySession* recovery_ = nullptr;
    RecoveryNotice* recoveryNotice_ = nullptr;
    bool recoveryStarted_ = false;
    SidebarView* sidebar_ = nullptr;
    PluginTable* table_ = nullptr;
    QWidget* inspector_ = nullptr;
    QAction* refresh_ = nullptr;
    QAction* history_ = nullptr;
    QAction* uninstall_ = nullptr;
    QAction* details_ = nullptr;
    QAction* cleanup_ = nullptr;
    QAction* audio_ = nullptr;
    QPointer<QDialog> uninstallSheet_;
    QPointer<QDialog> cleanupSheet_;
    QPointer<QDialog> audioSetupSheet_;
    QPointer<QDialog> historySheet_;
};

} // namespace morvanel
