#pragma once

#include <string>

namespace morvanel::probebay::test {

/// An X server (Xvfb) of this test process, started on first use and ended with the process. The server picks
/// its own display number, so test processes can run side by side. Empty when no server can be started.
std::string testDisplay();

} // namespace morvanel::probebay::test
