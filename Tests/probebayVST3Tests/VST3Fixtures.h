#pragma once

#include <string>

namespace morvanel::probebay::test {

/// A test VST3 bundle built beside the tests ("<name>.vst3").
std::string vst3Plugin(const std::string& name);

} // namespace morvanel::probebay::test
