#include "Formats.h"
#include "HostState.h"
#include "HostText.h"
#include "ReportChannel.h"

namespace morvanel::probebay {

bool isSupportedFormat(const std::string& format) {
    return format == "au" || format == "vst3" || format == "clap" || (format == "vst2" && gKindOnly);
}

void dispatchFormat(const std::string& format, const std::string& path, const std::optional<std::string>& triple) {
    // Main thread, first thing in the event loop. Format words are compared exactly.
    if (format == "au") {
        openAudioUnit(path, triple);
    } else if (format == "vst3") {
        openVST3(path);
    } else if (format == "clap") {
        openCLAP(path);
    } else if (format == "vst2" && gKindOnly) {
        reportVST2Kind(path);
    } else {
        fail(T("Unsupported format: %@", format));
    }
}

} // namespace morvanel::probebay
