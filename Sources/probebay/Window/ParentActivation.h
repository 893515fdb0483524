#pragma once

#include <sys/types.h>

struct xcb_connection_t;

namespace morvanel::probebay {

/// Brings the program that started the host to the front when the test ends, as far as the window manager
/// allows: its topmost window (by _NET_WM_PID) is asked to become the active window (_NET_ACTIVE_WINDOW).
class ParentActivation {
public:
    /// Main thread. Does nothing without an X11 connection, a window manager list or a window of the parent.
    static void activateParent();
    /// The topmost client window of process `pid` on the first screen, or 0.
    static unsigned findWindow(xcb_connection_t* connection, pid_t pid);
    /// Asks the window manager to activate `window` and flushes the request.
    static void requestActivation(xcb_connection_t* connection, unsigned window);
};

} // namespace morvanel::probebay
