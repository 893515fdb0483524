#include "Morvanel/Views/Window/ContentView.h"

#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Model/Sessions/RecoverySession.h"
#include "Morvanel/Model/Text/Texts.h"
#include "Morvanel/Views/Sidebar/SidebarView.h"
#include "Morvanel/Views/Support/Icons.h"
#include "Morvanel/Views/Support/PlatformNames.h"
#include "Morvanel/Views/Support/SheetPresentation.h"
#include "Morvanel/Views/Table/PluginTable.h"
#include "Morvanel/Views/Table/PluginTableModel.h"
#include "Morvanel/Views/Window/RecoveryNotice.h"
#include "Morvanel/Views/Window/WorkflowHooks.h"

#include <QAction>
#include <QDialog>
#include <QLineEdit>
#include <QShortcut>
#include <QShowEvent>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace morvanel {

ContentView::ContentView(LibraryStore& store, AppUpdater& updater, QWidget* parent)
    : QWidget(parent), store_(store), updater_(updater) {
    setObjectName("contentView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName("toolbar");
    toolbar_->setIconSize(QSize(16, 16));
    toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    refresh_ =
        addAction("refresh", localized("Refresh"), "arrow.clockwise", PlatformNames::text("Scan plugins again (⌘R)"));
    history_ = addAction("history", localized("History"), "clock.arrow.circlepath",
                         localized("Recent uninstalls and restore"));
    uninstall_ = addAction("uninstall", localized("Uninstall"), "trash", localized("Uninstall the selected plugins"));
    details_ = addAction("details", localized("Details"), "sidebar.trailing", localized("Show or hide details"));
    toolbar_->addSeparator();
    cleanup_ = addAction("formatCleanup", localized("Format Cleanup"), "wand.and.stars",
                         localized("Keep only the formats you use and remove the rest in one go"));
    if (auto* button = qobject_cast<QToolButton*>(toolbar_->widgetForAction(cleanup_)))
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    audio_ = addAction("audioAndMidi", localized("Audio and MIDI"), "pianokeys",
                       localized("Audio output and MIDI source for testing instruments"));
    auto* spacer = new QWidget(toolbar_);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar_->addWidget(spacer);
    search_ = new QLineEdit(toolbar_);
    search_->setObjectName("search");
    search_->setPlaceholderText(localized("Name, vendor, path"));
    search_->setClearButtonEnabled(true);
    search_->addAction(Icons::icon("magnifyingglass", Icons::Tint::secondary), QLineEdit::LeadingPosition);
    search_->setFixedWidth(240);
    toolbar_->addWidget(search_);
    layout->addWidget(toolbar_);
    // The platform's Find shortcut goes to the search field.
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        search_->setFocus(Qt::ShortcutFocusReason);
        search_->selectAll();
    });

    recovery_ = new RecoverySession(store_, this);
    recoveryNotice_ = new RecoveryNotice(*recovery_, this);
    layout->addWidget(recoveryNotice_);

    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName("splitter");
    splitter_->setChildrenCollapsible(false);
    sidebar_ = new SidebarView(store_, splitter_);
    sidebar_->setMaximumWidth(300); // at least 200, more where its labels need it (its minimum size)
    table_ = new PluginTable(
        store_, updater_, [this](std::vector<PluginProduct> p) { uninstall(std::move(p)); }, splitter_);
    inspector_ = workflows::detailPanel(
        store_,
        UninstallRequests{[this](std::vector<PluginProduct> p) { uninstall(std::move(p)); },
                          [this](const PluginProduct& p, const PluginInstance& f) { uninstallFormat(p, f); }},
        splitter_);
    inspector_->setMinimumWidth(340);
    inspector_->setMaximumWidth(480);
    splitter_->addWidget(sidebar_);
    splitter_->addWidget(table_);
    splitter_->addWidget(inspector_);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({232, 878, 350});
    layout->addWidget(splitter_, 1);

    connect(refresh_, &QAction::triggered, this, [this] { store_.scan(); });
    connect(history_, &QAction::triggered, this,
            [this] { openSheet(historySheet_, workflows::historySheet(store_, this)); });
    connect(uninstall_, &QAction::triggered, this, [this] { uninstall(store_.selectedProducts()); });
    connect(details_, &QAction::triggered, this, [this] { setShowInspector(!showInspector_); });
    connect(cleanup_, &QAction::triggered, this,
            [this] { openSheet(cleanupSheet_, workflows::cleanupSheet(store_, this)); });
    connect(audio_, &QAction::triggered, this, &ContentView::askForAudioSetup);
    connect(search_, &QLineEdit::textChanged, this,
            [this](const QString& text) { store_.setSearch(text.toStdString()); });
    connect(&store_, &LibraryStore::searchChanged, this, [this] {
        const QString text = QString::fromStdString(store_.search());
        if (search_->text() != text) search_->setText(text);
    });
    connect(&store_, &LibraryStore::isScanningChanged, this, &ContentView::refreshActions);
    connect(&store_, &LibraryStore::selectionChanged, this, &ContentView::refreshActions);
    connect(&store_, &LibraryStore::rowsChanged, this, &ContentView::refreshActions);
    connect(&store_, &LibraryStore::showAudioSetupChanged, this, &ContentView::presentAudioSetupIfAsked);
    refreshActions();
}

QAction* ContentView::addAction(const QString& name, const QString& title, const QString& symbol, const QString& help) {
    QAction* action = toolbar_->addAction(Icons::icon(symbol), title);
    action->setObjectName(name);
    action->setToolTip(help);
    action->setProperty("symbol", symbol);
    // The toolbar's buttons are in the Tab chain, so each can be reached and pressed (Space) from the keyboard.
    if (QWidget* button = toolbar_->widgetForAction(action)) button->setFocusPolicy(Qt::TabFocus);
    return action;
}

QSize ContentView::minimumSizeHint() const {
    return QWidget::minimumSizeHint().expandedTo(QSize(980, 560));
}

int ContentView::shownRowCount() const {
    return static_cast<int>(table_->model()->rows().size());
}

void ContentView::setShowInspector(bool show) {
    showInspector_ = show;
    inspector_->setVisible(show);
}

void ContentView::uninstall(std::vector<PluginProduct> products) {
    if (products.empty()) return;
    openSheet(uninstallSheet_, workflows::uninstallSheet(store_, std::move(products), std::nullopt, this));
}

void ContentView::uninstallFormat(const PluginProduct& product, const PluginInstance& file) {
    openSheet(uninstallSheet_, workflows::uninstallSheet(store_, {product}, file.path, this));
}

void ContentView::openSheet(QPointer<QDialog>& slot, QDialog* sheet) {
    if (!sheet) return;            // the workflow is not there yet
    if (slot) slot->deleteLater(); // a new request replaces the old session
    slot = sheet;
    if (&slot == &cleanupSheet_) {
        // When the cleanup sheet closes with the audio setup still asked for, it appears on the main window. The
        // sheet's pointer clears only after `destroyed` has been emitted, so the check waits for the event loop.
        connect(sheet, &QObject::destroyed, this, &ContentView::presentAudioSetupIfAsked, Qt::QueuedConnection);
    }
    presentSheet(sheet);
}

void ContentView::askForAudioSetup() {
    store_.setShowAudioSetup(true);
    // A request that already stands has its sheet open: it comes to the front.
    presentAudioSetupIfAsked();
    bringToFront(window());
}

void ContentView::presentAudioSetupIfAsked() {
    // While a cleanup sheet is open, it shows the audio setup above itself.
    if (!store_.showAudioSetup() || cleanupSheet_ || audioSetupSheet_) return;
    QDialog* sheet = workflows::audioSetupSheet(store_, this);
    if (!sheet) return;
    connect(sheet, &QDialog::finished, this, [this] { store_.setShowAudioSetup(false); });
    openSheet(audioSetupSheet_, sheet);
}

void ContentView::refreshActions() {
    refresh_->setEnabled(!store_.isScanning());
    cleanup_->setEnabled(!store_.isScanning());
    // A selected product that the search or a filter hides is not acted on.
    uninstall_->setEnabled(store_.selectedCount() > 0);
}

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    // Each appearance asks for a scan; one asked for while another runs starts nothing.
    store_.scan();
    // At launch, what interrupted operations left behind is put in order, so the history is complete.
    if (!recoveryStarted_) {
        recoveryStarted_ = true;
        recovery_->start();
    }
}

} // namespace morvanel
