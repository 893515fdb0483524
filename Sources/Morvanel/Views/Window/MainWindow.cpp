#include "Morvanel/Views/Window/MainWindow.h"

#include "Morvanel/Model/App/AppDelegate.h"
#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Support/Mnemonics.h"
#include "Morvanel/Views/Support/SheetPresentation.h"
#include "Morvanel/Views/Window/ContentView.h"

#include <QAction>
#include <QMenuBar>
#include <QShortcut>
#include <QShowEvent>

namespace morvanel {

MainWindow::MainWindow(LibraryStore& store, AppUpdater& updater, QWidget* parent)
    : QMainWindow(parent), store_(store), updater_(updater) {
    setObjectName("main");
    // Without a window manager, closing a sheet or an alert would leave the keyboard to no window.
    returnFocusOnClose();
    setWindowTitle(localized("Morvanel"));
    content_ = new ContentView(store, updater, this);
    setCentralWidget(content_);
    resize(1460, 860);

    // The application menu: the update check after the application's information, the audio setup in place of
    // the settings.
    QMenu* app = menuBar()->addMenu(localized("Morvanel"));
    app->setObjectName("appMenu");
    checkForUpdates_ = app->addAction(localized("Check for Updates…"));
    checkForUpdates_->setObjectName("checkForUpdates");
    checkForUpdates_->setMenuRole(QAction::ApplicationSpecificRole);
    connect(checkForUpdates_, &QAction::triggered, this, [this] { checkForUpdates(updater_); });
    app->addSeparator();
    audioSetup_ = app->addAction(localized("Audio and MIDI…"));
    audioSetup_->setObjectName("audioAndMidi");
    audioSetup_->setMenuRole(QAction::PreferencesRole);
    audioSetup_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(audioSetup_, &QAction::triggered, content_, &ContentView::askForAudioSetup);
    app->addSeparator();
    QAction* quit = app->addAction(localized("Quit Morvanel"));
    quit->setObjectName("quit");
    quit->setMenuRole(QAction::QuitRole);
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, this, &QWidget::close);

    QMenu* view = menuBar()->addMenu(localized("View"));
    view->setObjectName("viewMenu");
    refresh_ = view->addAction(localized("Refresh List"));
    refresh_->setObjectName("refreshList");
    refresh_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    refresh_->setEnabled(!store_.isScanning());
    connect(refresh_, &QAction::triggered, this, [this] { store_.scan(); });
    connect(&store_, &LibraryStore::isScanningChanged, this, [this] { refresh_->setEnabled(!store_.isScanning()); });

    // The menus open from the keyboard as the desktop's do: Alt with a menu's underlined letter, Alt alone, or F10,
    // which opens the first menu; a command's letter then chooses it.
    assignMnemonics(menuBar());
    auto* openMenus = new QShortcut(QKeySequence(Qt::Key_F10), this);
    openMenus->setObjectName("openMenus");
    connect(openMenus, &QShortcut::activated, this, [this] {
        if (!menuBar()->actions().isEmpty()) menuBar()->setActiveAction(menuBar()->actions().constFirst());
    });
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A window manager gives a new window the keyboard; without one nobody does, and the search shortcut and typing
    // would reach no one until the user clicks.
    if (!event->spontaneous()) activateWindow();
}

int MainWindow::shownRowCount() const {
    return content_->shownRowCount();
}

} // namespace morvanel
