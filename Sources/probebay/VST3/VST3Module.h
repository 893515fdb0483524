#pragma once

#include "VST3/Interfaces.h"

#include <string>

namespace morvanel::probebay::vst3 {

/// The first steps of every VST3 run: loads the module at `path` ("The bundle doesn't open", "The library doesn't
/// load: %@"), calls its `ModuleEntry` when it has one ("Module initialization failed") and returns its factory
/// ("The GetPluginFactory entry point is missing", "The module doesn't return its factory"). Every failure ends
/// in `fail`. Main thread.
v3_plugin_factory** openFactory(const std::string& path);

} // namespace morvanel::probebay::vst3
