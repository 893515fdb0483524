#pragma once

// Shared pieces of the CLAP tests: the test modules built beside them and the environments runs get.

#include "ProbeRun.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace morvanel::probebay::test {

/// A test module built beside the tests ("clap-synth" → ".../clap-synth.clap").
std::string testCLAP(const std::string& name);

/// The environment of a run that needs no X server: Qt draws offscreen.
std::map<std::string, std::string> offscreen();

/// The environment of a run on the test process's own X server (DISPLAY, the xcb platform); none when no server
/// can be started.
std::optional<std::map<std::string, std::string>> xEnvironment();

} // namespace morvanel::probebay::test
