// The Audio Unit loader. Choosing the component (triple or Info.plist) is done here for real; finding it is
// the system register's work, and on this system the register is empty, so every run ends in "not
// registered".

#include "AudioUnit/AudioComponentDescription.h"
#include "AudioUnit/AudioComponentRegistry.h"
#include "Formats.h"
#include "HostState.h"
#include "HostText.h"
#include "ReportChannel.h"

namespace morvanel::probebay {

void openAudioUnit(const std::string& path, const std::optional<std::string>& triple) {
    // A kind query runs exactly as a check.
    PROBEBAY_MAIN_THREAD();
    const auto description =
        triple ? AudioComponentDescription::fromTriple(*triple) : AudioComponentDescription::fromBundle(path);
    if (!description) {
        fail(T("The bundle doesn't declare its AudioComponents"));
    }
    const auto component = AudioComponentRegistry::system().findFirst(*description);
    if (!component) {
        fail(T("macOS hasn't registered this Audio Unit"));
    }
    // Creating, initialising and rendering a registered unit is the Audio Unit runtime's work. Only a system
    // with that runtime registers components; this one has neither, so no run gets past the search above.
    // Should a register ever answer without a runtime behind it, the unit is still not one this host can
    // open.
    fail(T("macOS hasn't registered this Audio Unit"));
}

} // namespace morvanel::probebay
