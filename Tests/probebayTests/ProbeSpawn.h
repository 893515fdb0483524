#pragma once

// Starts the real probebay binary; shared by the tests that collect its whole output and the ones that talk to
// it line by line.

#include "MorvanelCore/Platform/ChildProcess.h"

#include <map>
#include <string>
#include <vector>

namespace morvanel::probebay::test {

/// Starts probebay with `arguments` and the test's environment plus `environment` (an empty value removes the
/// name), its standard streams as given. Throws when it does not start.
ChildProcess spawnProbe(const std::vector<std::string>& arguments,
                        const std::map<std::string, std::string>& environment, ChildProcess::Stream input,
                        ChildProcess::Stream output, ChildProcess::Stream errors);

} // namespace morvanel::probebay::test
