#include "VST3Fixtures.h"

namespace morvanel::probebay::test {

std::string vst3Plugin(const std::string& name) {
    return std::string(VST3_PLUGIN_DIR) + "/" + name + ".vst3";
}

} // namespace morvanel::probebay::test
