/*
 * Gives a build without an updater its fixed refusal; a message shown while no presenter is set is
 * dropped.
 */
#include "Morvanel/Model/App/AppUpdater.h"

#include "MorvanelCore/Support/Localization.h"

namespace morvanel {

std::optional<std::string> NoUpdater::cannotUpdate() const {
    return morvanel::tr("This copy of Morvanel can't update itself.");
}

void NoUpdater::show(const std::string& message) {
    if (presenter) presenter(message);
}

} // namespace morvanel
