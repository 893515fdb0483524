#pragma once

// What the loaders ask of the editor window (main thread).

#include <cstdint>
#include <string_view>

class QWidget;

namespace morvanel::probebay {

/// The view a loader places the plug-in's editor into: a native child widget and its X11 window id, which
/// VST3 ("X11EmbedWindowID") and CLAP (X11 GUI API) editors embed into.
struct EditorView {
    QWidget* widget = nullptr;
    std::uint64_t windowId = 0;
};

/// Creates the window for a plug-in view of `width` × `height` (less than 1: 640 × 400) and returns the view to
/// place the plug-in's view in. For an instrument the window also holds the instrument strip. The view is never
/// larger than the window can be on the screen's available area.
EditorView makeEditorHost(std::string_view name, std::int64_t width, std::int64_t height);
/// Follows a size change of the plug-in's view, within the same bound; sizes below 1 are ignored.
void resizeEditorHost(std::int64_t width, std::int64_t height);
/// Sends "EDITOR <width> <height>" with the plug-in's own numbers, then ends a check run (an instrument runs its
/// offline test) or shows the window and starts the live audio of an instrument.
void presentEditor(std::int64_t width, std::int64_t height);
/// Sends "NOEDITOR", then ends the run, runs the offline test, or shows a keyboard-only window.
void reportNoEditor();

} // namespace morvanel::probebay
