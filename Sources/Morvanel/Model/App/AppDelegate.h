#pragma once

#include "Morvanel/Model/App/AppUpdater.h"

#include <QObject>

#include <memory>

namespace morvanel {

/// Owns the updater for the life of the process and ties it to the application's launch and termination.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    /// The updater of this build.
    static std::unique_ptr<AppUpdater> makeUpdater();

    explicit AppDelegate(std::unique_ptr<AppUpdater> updater = makeUpdater(), QObject* parent = nullptr);

    AppUpdater& updater() const { return *updater_; }

    /// Launching has finished: the updater starts its cycle.
    void applicationDidFinishLaunching();
    /// The application is about to quit: a staged update replaces the bundle. Nothing else is saved here.
    void applicationWillTerminate();

private:
    std::unique_ptr<AppUpdater> updater_;
};

/// "Check for Updates…": shows why this copy cannot update itself and stops there; otherwise asks for the outcome in
/// an alert, and shows a staged update at once or starts a check (a check already under way reports at its end).
void checkForUpdates(AppUpdater& updater);

} // namespace morvanel
