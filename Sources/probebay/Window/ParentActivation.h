#pragma once

#include <sys/types.h>

struct xcb_connection_t;

namespace morvanel::probebay {

/// Brings the program that started the host to the front when the test ends, as far as the window manager
/// allows: its topmost window (by _NET_WM_PID) is asked to become the active window (_NET_ACTIVE_WINDOW). Without a
/// window manager nobody would answer, and X would leave the keyboard to the root window when the host's window
/// goes: the parent's topmost window is given the keyboard focus directly.
class ParentActivation {
public:
    /// Main thread. Does nothing without an X11 connection or a window of the parent.
    static void activateParent();
    /// The topmost client window of process `pid` on the first screen in the window manager's list, or 0.
    static unsigned findWindow(xcb_connection_t* connection, pid_t pid);
    /// Without a window manager: the topmost window of process `pid` among the root window's children that is
    /// mapped and not a menu or tooltip (override-redirect), or 0.
    static unsigned findUnmanagedWindow(xcb_connection_t* connection, pid_t pid);
    /// Whether a window manager runs on the first screen (_NET_SUPPORTING_WM_CHECK on the root window).
    static bool hasWindowManager(xcb_connection_t* connection);
    /// Asks the window manager to activate `window` and flushes the request.
    static void requestActivation(xcb_connection_t* connection, unsigned window);
    /// Gives `window` the keyboard focus, as a window manager would, and flushes the request.
    static void giveFocus(xcb_connection_t* connection, unsigned window);
};

} // namespace morvanel::probebay
