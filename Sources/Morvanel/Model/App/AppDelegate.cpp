/*
 * Passes application launch and quit on to the owned updater, and runs the menu command against
 * whichever updater it is given.
 */
#include "Morvanel/Model/App/AppDelegate.h"

#include "Morvanel/Model/Update/Updater.h"

namespace morvanel {

std::unique_ptr<AppUpdater> AppDelegate::makeUpdater() {
    return std::make_unique<Updater>();
}

AppDelegate::AppDelegate(std::unique_ptr<AppUpdater> updater, QObject* parent)
    : QObject(parent), updater_(std::move(updater)) {
    updater_->setParent(nullptr); // owned here, by the unique pointer
}

void AppDelegate::applicationDidFinishLaunching() {
    updater_->start();
}

void AppDelegate::applicationWillTerminate() {
    (void)updater_->replaceApp();
}

void checkForUpdates(AppUpdater& updater) {
    if (const auto reason = updater.cannotUpdate()) {
        updater.show(*reason);
        return;
    }
    // Set before the branch because both ways depend on it: reportResult shows an outcome only
    // when asked for, and a check reports at its end.
    updater.setReportsResult(true);
    if (updater.readyUpdate()) {
        updater.reportResult();
    } else {
        updater.check();
    }
}

} // namespace morvanel
