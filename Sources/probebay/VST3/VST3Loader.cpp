#include "Host.h"

namespace morvanel::probebay {

void openVST3(const std::string&) {
    fail("This host can't load VST3 modules yet");
}

} // namespace morvanel::probebay
