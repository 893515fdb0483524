#pragma once

// The sentences of the cleanup sheet's rows that explain a product's verdict and an AAX leftover, and the DAWs
// that read each format. Texts only: the verdicts and blockers come from the session.

#include "MorvanelCore/Model/PluginFormat.h"
#include "MorvanelCore/Removal/AAXLeftover.h"
#include "MorvanelCore/Removal/CleanupCandidate.h"

#include <QString>

#include <optional>
#include <vector>

namespace morvanel {

struct CleanupTexts {
    /// Why a product's verdict needs a look; nothing for a ready product.
    static std::optional<QString> warning(const CleanupCandidate& candidate);
    /// The kept formats that failed their test, and that removing the others may leave nothing that works.
    static QString failedTestWarning(const CleanupCandidate& candidate);
    /// What a leftover is: a link and where it points, a component, an empty folder.
    static QString leftoverDescription(const AAXLeftover& leftover);
    /// Why a leftover cannot be chosen: the plug-ins that stay and may need it; nothing without blockers.
    static std::optional<QString> leftoverWarning(const std::vector<PluginInstance>& blockers);
    /// The DAWs that read a format, shown under its checkbox.
    static QString hostsHint(PluginFormat format);
};

} // namespace morvanel
