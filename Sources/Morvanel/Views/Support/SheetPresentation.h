#pragma once

class QDialog;
class QWidget;

namespace morvanel {

/// Shows `sheet` as a sheet of the window it belongs to: modal to that window, deleted when it closes, above it and
/// with the keyboard focus. A window manager keeps a sheet above its window by itself; without one nothing does, so
/// the sheet is raised and activated here.
void presentSheet(QDialog* sheet);

/// Brings `window` to the front with the sheets open on it (and those open on them) above it, the innermost one
/// active: raising the window alone would hide its sheets where no window manager keeps them on top, leaving a
/// window that takes no clicks.
void bringToFront(QWidget* window);

} // namespace morvanel
