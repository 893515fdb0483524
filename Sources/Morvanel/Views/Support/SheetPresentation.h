#pragma once

class QDialog;
class QWidget;

namespace morvanel {

/// Shows `sheet` as a sheet of the window it belongs to: modal to that window, deleted when it closes, above it and
/// with the keyboard focus. A window manager keeps a sheet above its window by itself; without one nothing does, so
/// the sheet is raised and activated here. When it closes, its window takes the focus back (`returnFocusOnClose`).
void presentSheet(QDialog* sheet);

/// From now on, whenever a dialog of the application that has the keyboard focus (a sheet, an alert) closes, the
/// window it was opened on comes to the front with the sheets still open on it and takes the focus again, and
/// with it the widget of that window that had it. A window manager does this by itself; without one, X gives the
/// keyboard to the root window, where typing, shortcuts and tooltips reach no one until the user clicks.
/// Called once is enough; later calls do nothing.
void returnFocusOnClose();

/// Brings `window` to the front with the sheets open on it (and those open on them) above it, the innermost one
/// active: raising the window alone would hide its sheets where no window manager keeps them on top, leaving a
/// window that takes no clicks.
void bringToFront(QWidget* window);

} // namespace morvanel
