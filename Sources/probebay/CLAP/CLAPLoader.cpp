#include "Host.h"

namespace morvanel::probebay {

void openCLAP(const std::string&) {
    fail("This host can't load CLAP modules yet");
}

} // namespace morvanel::probebay
