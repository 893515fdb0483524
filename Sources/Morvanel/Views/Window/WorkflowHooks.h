#pragma once

// Where the main window's workflows plug in. Each function builds the sheet or pane of one workflow; until that
// workflow exists it gives nothing (and the window opens nothing). A sheet is a window-modal dialog that the main
// window opens with open() and that deletes itself when closed; the sheet owns its session, so closing the sheet
// drops the session.

#include "Morvanel/Views/Inspector/UninstallRequests.h"
#include "MorvanelCore/Model/PluginProduct.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QDialog;
class QWidget;

namespace morvanel {

class LibraryStore;

namespace workflows {

/// The uninstall sheet for `products`; with `onlyPath`, only that file of the one product.
QDialog* uninstallSheet(LibraryStore& store, std::vector<PluginProduct> products, std::optional<std::string> onlyPath,
                        QWidget* parent);
/// The format cleanup sheet.
QDialog* cleanupSheet(LibraryStore& store, QWidget* parent);
/// The test audio setup sheet.
QDialog* audioSetupSheet(LibraryStore& store, QWidget* parent);
/// The history sheet.
QDialog* historySheet(LibraryStore& store, QWidget* parent);
/// The inspector's content: the details of the selected products.
QWidget* detailPanel(LibraryStore& store, UninstallRequests requests, QWidget* parent);

} // namespace workflows
} // namespace morvanel
