#pragma once

#include "MorvanelCore/Catalogue/PluginScanner.h"

namespace morvanel {

/// The catalogue scan as the application runs it: `PluginScanner::scan` of `context` with the kind answers stored
/// for that context ("kinds.json"), read once before the scan. Never throws; an unreadable store gives no answers.
ScanResult scan(const PathContext& context, const PluginScanner::Progress& progress = {}) noexcept;

} // namespace morvanel
