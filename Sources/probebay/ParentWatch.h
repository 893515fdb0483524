#pragma once

namespace morvanel::probebay {

/// Ends the host with exit code 0 as soon as the process that started it ends.
class ParentWatch {
public:
    /// Starts the watch for the life of the process; a host whose parent is already gone (parent 1) runs
    /// without it. The watch runs on a thread of its own, so it ends the host even while the plug-in keeps the
    /// main thread busy.
    static void follow();
};

} // namespace morvanel::probebay
