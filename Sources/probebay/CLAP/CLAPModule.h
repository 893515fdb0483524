#pragma once

#include <clap/plugin-factory.h>

#include <string>

namespace morvanel::probebay {

/// The first steps of every CLAP run: loads the module at `path`, checks its entry and version, initialises it
/// with the path and returns its plug-in factory, which holds at least one plug-in. Every failure ends in `fail`
/// with its text. Main thread.
const clap_plugin_factory_t* openCLAPFactory(const std::string& path);

/// Whether the descriptor's feature list holds "instrument" (exactly).
bool isCLAPInstrument(const clap_plugin_descriptor_t* descriptor);

/// The kind query of a CLAP factory: one "KIND" line per plug-in, in index order, then the end of the process
/// with exit code 0; a plug-in without a descriptor fails the run after the lines so far.
[[noreturn]] void reportCLAPKinds(const clap_plugin_factory_t* factory);

} // namespace morvanel::probebay
