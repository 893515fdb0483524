#pragma once

#include <QWidget>

namespace morvanel {

class AppUpdater;
class LibraryStore;

/// The content of the main window: sidebar, plug-in table and inspector, the toolbar's actions and the sheets.
/// Starts a scan each time it is first shown.
class ContentView : public QWidget {
    Q_OBJECT

public:
    ContentView(LibraryStore& store, AppUpdater& updater, QWidget* parent = nullptr);

    LibraryStore& store() const { return store_; }
    AppUpdater& updater() const { return updater_; }
    /// The number of rows the plug-in table shows.
    int shownRowCount() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    LibraryStore& store_;
    AppUpdater& updater_;
};

} // namespace morvanel
