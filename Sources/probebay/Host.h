#pragma once

// The test host's shared state and operations. One plug-in per process, so the state is plain process-wide
// variables, set once while loading on the main thread. Every end of the process is an immediate `_exit`: no
// plug-in clean-up ever runs.

#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class QWidget;

namespace morvanel::probebay {

// ---- Process-wide state -------------------------------------------------------------------------------------

/// The report channel: a duplicate of the standard output the host was started with; -1 before start-up.
extern int gReport;
/// Set by "--check" and "--kind": no window is shown, no live audio, no "NEEDCONFIG".
extern bool gCheckOnly;
/// Set by "--kind" only.
extern bool gKindOnly;
/// Set by `declareInstrument` when the plug-in declares itself an instrument; final before the editor host is made.
extern bool gInstrument;
/// The plug-in name last sent with "LOADED".
extern std::string gPluginName;

// ---- Thread roles -------------------------------------------------------------------------------------------

/// Whether the caller runs on the main thread (the thread that loads the plug-in and runs the event loop).
bool isMainThread();

} // namespace morvanel::probebay

/// States that the enclosing function runs on the main thread; checked in debug builds.
#define PROBEBAY_MAIN_THREAD() assert(::morvanel::probebay::isMainThread())

namespace morvanel::probebay {

// ---- Report lines -------------------------------------------------------------------------------------------

/// Writes `text` and one line feed to the report channel in one single write; the result is ignored. Every
/// control character of `text` is written as a space, so outside text (a name, a path, an error) can never
/// start a line of its own; a text too long for one atomic pipe write (4095 bytes) is cut at a character.
void sendLine(std::string_view text);

/// The report channel made from the standard output the host was started with: close-on-exec, numbered 3 or
/// above, and for a pipe non-blocking; -1 when there is no standard output.
int openReportChannel();

/// Writes `size` bytes to the report channel in one write. When a pipe is full, waits a short while for room,
/// then gives the bytes up. Async-signal-safe.
void writeReport(const char* bytes, std::size_t size);

/// The same line as `sendLine` writes (control characters to spaces, line feed added).
std::string reportLine(std::string_view text);

/// Stores `name` in `gPluginName` and sends "LOADED <name>".
void reportLoaded(std::string_view name);

/// Sends "FAIL <text>" (text already translated) and ends the process with exit code 1.
[[noreturn]] void fail(std::string_view text);

/// Ends the process at once with `code`; nothing is cleaned up.
[[noreturn]] void endProcess(int code);

/// The user-visible text for an English key, with every "%@" replaced by `argument` (an argument that is not
/// valid UTF-8 counts as empty). The table is chosen by MVNL_LANGUAGE, else by the locale.
std::string T(std::string_view key, std::string_view argument = {});

// ---- Per-format entry points (each ends the process or shows the window) ------------------------------------

/// Audio Unit: `triple` is "type:subtype:manufacturer" from the command line, or none.
void openAudioUnit(const std::string& path, const std::optional<std::string>& triple);
void openVST3(const std::string& path);
void openCLAP(const std::string& path);
/// VST2: the kind query only.
void reportVST2Kind(const std::string& path);

/// Whether the dispatch has a loader for `format` in this mode ("vst2" only in a kind query).
bool isSupportedFormat(const std::string& format);
/// Runs the loader for `format` on the main thread; unsupported formats end in `fail`.
void dispatchFormat(const std::string& format, const std::string& path, const std::optional<std::string>& triple);

// ---- Editor window (main thread) ----------------------------------------------------------------------------

/// The view a loader places the plug-in's editor into: a native child widget and its X11 window id, which
/// VST3 ("X11EmbedWindowID") and CLAP (X11 GUI API) editors embed into.
struct EditorView {
    QWidget* widget = nullptr;
    std::uint64_t windowId = 0;
};

/// Creates the window for a plug-in view of `width` × `height` (less than 1: 640 × 400) and returns the view to
/// place the plug-in's view in. For an instrument the window also holds the instrument strip.
EditorView makeEditorHost(std::string_view name, int width, int height);
/// Follows a size change of the plug-in's view; sizes below 1 are ignored.
void resizeEditorHost(int width, int height);
/// Sends "EDITOR <width> <height>", then ends a check run (an instrument runs its offline test) or shows the
/// window and starts the live audio of an instrument.
void presentEditor(int width, int height);
/// Sends "NOEDITOR", then ends the run, runs the offline test, or shows a keyboard-only window.
void reportNoEditor();

} // namespace morvanel::probebay
