#pragma once

// Starts the real probebay binary; shared by the tests that collect its whole output and the ones that talk to
// it line by line.

#include <spawn.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace morvanel::probebay::test {

/// Starts probebay with `arguments` and the test's environment plus `environment` (an empty value removes the
/// name); `actions` set up its standard streams. The child's id, or -1 when it did not start.
pid_t spawnProbe(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                 const posix_spawn_file_actions_t& actions);

} // namespace morvanel::probebay::test
