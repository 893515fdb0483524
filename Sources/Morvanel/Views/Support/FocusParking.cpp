#include "Morvanel/Views/Support/FocusParking.h"

#include <QVariant>
#include <QWidget>

namespace morvanel {
namespace {

/// Set on a widget while its focus is parked.
constexpr const char* kParked = "focusParked";

bool canPark(const QWidget* parking) {
    return parking && parking->isEnabled() && parking->isVisible() && parking->focusPolicy() != Qt::NoFocus;
}

} // namespace

void setEnabledKeepingFocus(QWidget* widget, bool enabled, QWidget* parking) {
    if (!enabled) {
        // The window's focus widget, also while another application has the keyboard.
        if (widget->isEnabled() && widget->window()->focusWidget() == widget) {
            widget->setProperty(kParked, true);
            if (canPark(parking))
                parking->setFocus(Qt::OtherFocusReason);
            else
                widget->clearFocus();
        }
        widget->setEnabled(false);
        return;
    }
    widget->setEnabled(true);
    if (!widget->property(kParked).toBool()) return;
    widget->setProperty(kParked, false);
    // The user may have put the keyboard elsewhere meanwhile: there it stays.
    const QWidget* now = widget->window()->focusWidget();
    if (!now || (parking && now == parking)) widget->setFocus(Qt::OtherFocusReason);
}

} // namespace morvanel
