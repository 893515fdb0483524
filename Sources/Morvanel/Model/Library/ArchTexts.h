#pragma once

#include "MorvanelCore/Model/ArchClass.h"

#include <QString>

#include <optional>

namespace morvanel {

/// What the window says about an architecture class beyond its label.
struct ArchTexts {
    /// The title of the class's row in the sidebar's Architecture section.
    static QString filterLabel(ArchClass arch);
    /// Why a plug-in of the class may not load on this kind of machine, for the two classes that need it.
    static std::optional<QString> explanation(ArchClass arch);
};

} // namespace morvanel
