#pragma once

// The per-format entry points and the dispatch between them. Each entry point ends the process or shows the
// window.

#include <optional>
#include <string>
#include <string_view>

namespace morvanel::probebay {

/// Audio Unit: `triple` is "type:subtype:manufacturer" from the command line, or none.
void openAudioUnit(const std::string& path, const std::optional<std::string>& triple);
void openVST3(const std::string& path);
void openCLAP(const std::string& path);
/// VST2: the kind query only.
void reportVST2Kind(const std::string& path);
/// The kind queries of VST3 and CLAP modules on their own: module, entry and factory, no plug-in instance.
void reportVST3Kind(const std::string& path);
void reportCLAPKind(const std::string& path);

/// Whether a kind query of `format` is answered by the module file alone, without the window system: "vst3",
/// "clap" and "vst2". An Audio Unit's kind query runs as a check.
bool answersKindAlone(std::string_view format);
/// The kind query of such a format; ends the process ("KIND" lines and exit code 0, or "FAIL").
void answerKind(const std::string& format, const std::string& path);

/// Whether the dispatch has a loader for `format` in this mode ("vst2" only in a kind query).
bool isSupportedFormat(const std::string& format);
/// Runs the loader for `format` on the main thread; unsupported formats end in `fail`.
void dispatchFormat(const std::string& format, const std::string& path, const std::optional<std::string>& triple);

} // namespace morvanel::probebay
