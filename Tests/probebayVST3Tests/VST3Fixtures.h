#pragma once

#include <string>

namespace morvanel::probebay::test {

/// A test VST3 bundle built beside the tests ("<name>.vst3").
std::string vst3Plugin(const std::string& name);

/// The display of an X server (Xvfb) started for this test process on first use and stopped at its end;
/// empty when none can be started.
std::string testDisplay();

} // namespace morvanel::probebay::test
