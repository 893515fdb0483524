#include "Host.h"

namespace morvanel::probebay {

void openAudioUnit(const std::string&, const std::optional<std::string>&) {
    // No Audio Unit is ever registered on this system.
    fail(T("macOS hasn't registered this Audio Unit"));
}

} // namespace morvanel::probebay
