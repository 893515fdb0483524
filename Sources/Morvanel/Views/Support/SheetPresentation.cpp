#include "Morvanel/Views/Support/SheetPresentation.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>

namespace morvanel {

void presentSheet(QDialog* sheet) {
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
    sheet->raise();
    sheet->activateWindow();
}

void bringToFront(QWidget* window) {
    if (!window) return;
    // The window, then each visible sheet whose owner is the window before it: a sheet's parent widget lies in
    // the window it was opened on.
    QWidget* top = window->window();
    top->raise();
    for (bool found = true; found;) {
        found = false;
        for (QWidget* candidate : QApplication::topLevelWidgets()) {
            if (candidate == top || !candidate->isVisible() || !qobject_cast<QDialog*>(candidate)) continue;
            QWidget* owner = candidate->parentWidget();
            if (!owner || owner->window() != top) continue;
            candidate->raise();
            top = candidate;
            found = true;
            break;
        }
    }
    top->activateWindow();
}

} // namespace morvanel
