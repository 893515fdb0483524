#pragma once

// The test host's process-wide state. One plug-in per process, so the state is plain process-wide variables, set
// once while loading on the main thread. Every end of the process is an immediate `_exit`: no plug-in clean-up
// ever runs.

#include <cassert>

namespace morvanel::probebay {

/// Set by "--check" and "--kind": no window is shown, no live audio, no "NEEDCONFIG".
extern bool gCheckOnly;
/// Set by "--kind" only.
extern bool gKindOnly;
/// Set by `declareInstrument` when the plug-in declares itself an instrument; final before the editor host is made.
extern bool gInstrument;

// ---- Thread roles -------------------------------------------------------------------------------------------

/// Whether the caller runs on the main thread (the thread that loads the plug-in and runs the event loop).
bool isMainThread();

} // namespace morvanel::probebay

/// States that the enclosing function runs on the main thread; checked in debug builds.
#define PROBEBAY_MAIN_THREAD() assert(::morvanel::probebay::isMainThread())
