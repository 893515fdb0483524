#pragma once

#include <QUrl>

#include <functional>
#include <string>

class QWidget;

namespace morvanel {

/// Shows a plug-in file to the user in the desktop's file manager: the file selected in its folder through the
/// freedesktop FileManager1 service; where no file manager answers, its folder opened with the desktop's default
/// handler; where nothing can, an alert that says so. Never through a shell.
struct FileReveal {
    struct Backends {
        /// Asks the file manager service to show the file selected; `done(true)` once it answered, `done(false)`
        /// when none did (no session bus, no such service, an error).
        std::function<void(const QUrl& file, std::function<void(bool answered)> done)> showItem;
        /// Opens a folder with the desktop's default handler; false when nothing could be started.
        std::function<bool(const QUrl& folder)> openFolder;

        /// The session bus and the desktop's URL handler.
        static Backends live();
    };

    /// Reveals `path`; an alert, if one is needed, opens on `parent`'s window while `parent` still exists.
    static void reveal(const std::string& path, QWidget* parent, const Backends& backends = Backends::live());
};

} // namespace morvanel
