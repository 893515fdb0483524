#include "Morvanel/Views/Support/SheetPresentation.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace morvanel {
namespace {

/// Watches the application's dialogs for one that loses the focus because it is being hidden: Qt takes the focus
/// from a dialog as it hides it (the dialog is hidden already when it hears of it), and a window manager would then
/// give it to the window under it.
class FocusReturn final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::WindowDeactivate) return false;
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (!dialog || !dialog->isWindow() || !dialog->isHidden() || !dialog->parentWidget()) return false;
        // Once the dialog's own handlers have run: closing a sheet may open another one, which then comes out on top.
        QPointer<QWidget> owner = dialog->parentWidget()->window();
        QTimer::singleShot(0, owner, [owner] {
            if (owner && owner->isVisible() && !QApplication::activeWindow()) bringToFront(owner);
        });
        return false;
    }
};

} // namespace

void returnFocusOnClose() {
    static FocusReturn* watcher = nullptr;
    if (watcher || !qApp) return;
    watcher = new FocusReturn(qApp);
    qApp->installEventFilter(watcher);
}

void presentSheet(QDialog* sheet) {
    returnFocusOnClose();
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
