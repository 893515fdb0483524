#pragma once

// A CLAP instrument as the audio side sees it: its ports, its note dialect, and the render hook.

#include "Audio/RenderHook.h"

#include <clap/plugin.h>

namespace morvanel::probebay {

namespace CLAPInstrument {

/// Main thread, after the plug-in's init: makes the audio ports, picks note or MIDI events by the note port's
/// dialects, activates the plug-in (48000 Hz, 32 to 1024 frames) and, when that succeeds, returns `render`.
/// None without a usable output port or after a failed activation.
RenderHook prepare(const clap_plugin_t* plugin);

/// The render hook: starts processing on its first call, processes one block with the messages as events and
/// copies output port 0 to `left` and `right` (channel 0 to both for a mono port). Audio thread (or the main
/// thread in the offline test); never locks, allocates or writes a line.
void render(float* left, float* right, std::uint32_t frames, const MidiMessage* messages, std::uint32_t count);

/// Whether notes go to the plug-in as CLAP note events (else as MIDI events). Main thread, after `prepare`.
bool usesNoteEvents();

} // namespace CLAPInstrument

} // namespace morvanel::probebay
