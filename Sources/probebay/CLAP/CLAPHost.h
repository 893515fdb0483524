#pragma once

// The host side a CLAP plug-in talks to: the host record, the GUI host extension and, on the Qt event loop,
// the timer and file-descriptor support a plug-in on X11 runs its editor with.

#include <clap/host.h>
#include <clap/plugin.h>

namespace morvanel::probebay {

class CLAPHost {
public:
    /// The one host record of the process: CLAP 1.2.10, name and vendor "Morvanel", version "1.0".
    static const clap_host_t* record();

    /// Main thread, right after the factory created it: the plug-in the host's callbacks are for. From then on
    /// the main loop answers its requests for main-thread calls, those made while it was created included.
    static void setPlugin(const clap_plugin_t* plugin);
    /// The plug-in, or none before it has been created. Any thread.
    static const clap_plugin_t* plugin();

    /// Whether the caller runs on the host's main thread (the CLAP main thread, running the Qt event loop).
    static bool onMainThread();

    /// The extension the host offers under `id`: "clap.gui", "clap.timer-support", "clap.posix-fd-support";
    /// none for any other identifier.
    static const void* extension(const char* id);
};

} // namespace morvanel::probebay
