#include "Morvanel/Views/Support/SheetPresentation.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace morvanel {
namespace {

/// Follows which of the application's windows has, or has just asked for, the keyboard, and hands it back to the
/// window under a dialog that hides while it had it. Qt takes the activation from a dialog as it hides it, and the
/// dialog may hide before Qt has even heard that X gave it the focus; a window manager would then give the
/// keyboard to the window under it.
class FocusReturn final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!watched->isWidgetType() || !static_cast<QWidget*>(watched)->isWindow()) return false;
        auto* window = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::Show:
            // A sheet or an alert asks for the keyboard as it opens.
            if (qobject_cast<QDialog*>(window)) keyboard_ = window;
            break;
        case QEvent::WindowActivate: keyboard_ = window; break;
        case QEvent::WindowDeactivate:
            // Still shown: the keyboard went to another program's window, which keeps it.
            if (keyboard_ == window && !window->isHidden()) keyboard_ = nullptr;
            break;
        case QEvent::Hide:
            if (keyboard_ == window) {
                keyboard_ = nullptr;
                if (qobject_cast<QDialog*>(window) && window->parentWidget()) {
                    // The window under it asks for the keyboard now (Qt may never have counted the dialog as
                    // active, and then tells that window nothing).
                    keyboard_ = window->parentWidget()->window();
                    giveBack(keyboard_);
                }
            }
            break;
        default: break;
        }
        return false;
    }

private:
    static void giveBack(QWidget* window) {
        // Once the dialog's own handlers have run: closing a sheet may open another one, which then comes out on
        // top.
        QPointer<QWidget> owner = window;
        QTimer::singleShot(0, owner, [owner] {
            if (owner && owner->isVisible()) bringToFront(owner);
        });
    }

    QPointer<QWidget> keyboard_; ///< the window that has or has asked for the keyboard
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
