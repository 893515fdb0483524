/*
 * Maps an architecture class to its filter title and, where loading may fail, to a warning
 * sentence; it keeps no state.
 */
#include "Morvanel/Model/Library/ArchTexts.h"

#include "Morvanel/Model/Text/Texts.h"

namespace morvanel {

QString ArchTexts::filterLabel(ArchClass arch) {
    switch (arch) {
    // This title and "PowerPC" are fixed literals, not passed through `localized`.
    case ArchClass::universal: return "Universal (ARM + Intel)";
    case ArchClass::arm: return localized("ARM only");
    case ArchClass::intel: return localized("Intel only");
    case ArchClass::legacy: return "PowerPC";
    case ArchClass::unknown: return localized("Undetermined");
    }
    return {};
}

std::optional<QString> ArchTexts::explanation(ArchClass arch) {
    switch (arch) {
    case ArchClass::intel:
        return localized("Intel only: on Apple Silicon it only loads in a DAW running under Rosetta.");
    case ArchClass::legacy: return localized("PowerPC binary: it can't load on any modern Mac.");
    // No sentence here means `productNotices` adds no notice.
    default: return std::nullopt;
    }
}

} // namespace morvanel
