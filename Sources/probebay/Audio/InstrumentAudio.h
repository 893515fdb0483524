#pragma once

#include "Audio/Decibels.h"
#include "Audio/ReadConfig.h"
#include "Audio/RenderHook.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

class QWidget;

namespace morvanel::probebay {

/// Height of the instrument strip under the editor.
inline constexpr int kStripHeight = 86;

/// Main thread, as soon as a loader knows the plug-in is an instrument and before it creates the instance: sets
/// `gInstrument`, sends "INSTRUMENT" and, in an interactive run without an audio setup, sends "NEEDCONFIG" and
/// waits for one answer line on standard input.
void declareInstrument();

/// Main thread, during loading: the hook that renders the instrument; without one the host can't render it.
void setInstrumentRender(RenderHook hook);
/// The hook set by `setInstrumentRender`, or none.
RenderHook instrumentRender();

/// The strip under an instrument's editor, width × kStripHeight, as a child of `parent`.
QWidget* makeInstrumentStrip(int width, QWidget* parent);

/// Main thread, interactive runs: starts live audio, MIDI input and the level timer.
void startInstrumentAudio();

/// Main thread, check runs: renders the test note offline, reports "NOAUDIO" or "NOTE" (and "SOUND"), exits 0.
[[noreturn]] void runOfflineTest();

/// Queues one message for the audio thread (keyboard, test note, MIDI input); dropped when the ring is full.
void writeMidi(MidiMessage message);

} // namespace morvanel::probebay
