#pragma once

#include <QMainWindow>

class QAction;

namespace morvanel {

class AppUpdater;
class ContentView;
class LibraryStore;

/// The application's one window: title "Morvanel", 1460 × 860 at first, content at least 980 × 560 (more where the
/// table's columns and the inspector need it), and the three menu commands. It takes the keyboard when it opens.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    MainWindow(LibraryStore& store, AppUpdater& updater, QWidget* parent = nullptr);

    ContentView& content() const { return *content_; }
    QAction* checkForUpdatesAction() const { return checkForUpdates_; }
    QAction* audioSetupAction() const { return audioSetup_; }
    QAction* refreshAction() const { return refresh_; }
    /// The number of rows the plug-in table shows.
    int shownRowCount() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    LibraryStore& store_;
    AppUpdater& updater_;
    ContentView* content_ = nullptr;
    QAction* checkForUpdates_ = nullptr;
    QAction* audioSetup_ = nullptr;
    QAction* refresh_ = nullptr;
};

} // namespace morvanel
