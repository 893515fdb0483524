#pragma once

#include "VST3/Interfaces.h"

namespace morvanel::probebay::vst3 {

/// The kind query of a VST3 module: one "KIND instrument" or "KIND effect" line per audio class, in class
/// order, then the end of the process with exit code 0. A factory without the second factory interface, or
/// without classes, gives no line.
[[noreturn]] void reportKinds(v3_plugin_factory** factory);

} // namespace morvanel::probebay::vst3
