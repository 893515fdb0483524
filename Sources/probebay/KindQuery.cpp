#include "Formats.h"
#include "HostText.h"
#include "ReportChannel.h"

namespace morvanel::probebay {

bool answersKindAlone(std::string_view format) {
    return format == "vst3" || format == "clap" || format == "vst2";
}

void answerKind(const std::string& format, const std::string& path) {
    // Main thread.
    if (format == "vst3") {
        reportVST3Kind(path);
    } else if (format == "clap") {
        reportCLAPKind(path);
    } else if (format == "vst2") {
        reportVST2Kind(path);
    }
    fail(T("Unsupported format: %@", format));
}

} // namespace morvanel::probebay
