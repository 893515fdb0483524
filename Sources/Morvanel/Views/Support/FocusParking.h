#pragma once

class QWidget;

namespace morvanel {

/// Enables or disables `widget` without sending the keyboard on to another widget. Qt gives the focus of a widget
/// disabled while it has it to the next widget of the window, which may be one that removes something: here it goes
/// to `parking` (a widget beside it that stays usable; with none, to no widget). Enabled again while the focus is
/// still parked, `widget` takes it back, so that the keyboard is where it was when the work began.
void setEnabledKeepingFocus(QWidget* widget, bool enabled, QWidget* parking);

} // namespace morvanel
