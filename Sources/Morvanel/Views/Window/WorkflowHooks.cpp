/*
 * Creates the concrete sheets and the inspector pane but returns them as plain `QDialog` and
 * `QWidget` pointers, so the main window's code does not depend on their classes. Each call builds
 * a new object under the given parent; the uninstall and cleanup sheets also get a new session.
 */
#include "Morvanel/Views/Window/WorkflowHooks.h"

#include "Morvanel/Views/Inspector/DetailPanel.h"
#include "Morvanel/Views/Sheets/Audio/AudioSetupSheet.h"
#include "Morvanel/Views/Sheets/Cleanup/CleanupSheet.h"
#include "Morvanel/Views/Sheets/Cleanup/IntelReviewView.h"
#include "Morvanel/Views/Sheets/History/HistorySheet.h"
#include "Morvanel/Views/Sheets/Uninstall/UninstallSheet.h"

namespace morvanel::workflows {

QDialog* uninstallSheet(LibraryStore& store, std::vector<PluginProduct> products, std::optional<std::string> onlyPath,
                        QWidget* parent) {
    return new UninstallSheet(new UninstallSession(std::move(products), store, std::move(onlyPath)), parent);
}

// The callback keeps a reference to the store, so the store must outlive the sheet. It passes the
// widget it is given as parent, which places the audio setup over that widget instead of the main
// window.
QDialog* cleanupSheet(LibraryStore& store, QWidget* parent) {
    // The cleanup sheet shows the audio setup that a test from its review asks for above itself.
    return new CleanupSheet(
        new CleanupSession(store), [&store](QWidget* sheet) { return audioSetupSheet(store, sheet); }, intelPages(),
        parent);
}

QDialog* audioSetupSheet(LibraryStore& store, QWidget* parent) {
    return new AudioSetupSheet(store, parent);
}

QDialog* historySheet(LibraryStore& store, QWidget* parent) {
    return new HistorySheet(store, parent);
}

QWidget* detailPanel(LibraryStore& store, UninstallRequests requests, QWidget* parent) {
    return new DetailPanel(store, std::move(requests), parent);
}

} // namespace morvanel::workflows
