#pragma once

class QWidget;

namespace morvanel::probebay {

/// Quit Test's shortcut (Ctrl+Q) reaches the host's window whatever lies under the pointer. A plug-in's editor is a
/// window of the plug-in's own X connection inside the host's; where it takes keys, as most editors do, X hands it
/// every key pressed while the pointer is over it, Quit Test's too, and the host would never see it. A passive grab
/// of that one chord on the host's window has X deliver it to the host instead.
namespace QuitKeyGrab {

/// Main thread. Grabs Ctrl+Q (with Caps Lock and Num Lock on or off) on `window`'s X window, for every key that
/// types a Q in the keyboard's layout. Does nothing without an X11 connection.
void grab(QWidget* window);

} // namespace QuitKeyGrab

} // namespace morvanel::probebay
