#pragma once

#include "Audio/Decibels.h"
#include "Audio/InstrumentSignals.h"
#include "Audio/ReadConfig.h"
#include "Audio/RenderHook.h"

class QWidget;

namespace morvanel::probebay {

struct InstrumentStrip;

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

/// What the strip, the MIDI inputs, the audio thread and the level timer share; one for the process.
InstrumentSignals& instrumentSignals();

/// The strip under an instrument's editor, width × kStripHeight, as a child of `parent`.
QWidget* makeInstrumentStrip(int width, QWidget* parent);
/// The parts of the strip made last (all none before `makeInstrumentStrip`).
const InstrumentStrip& currentInstrumentStrip();

/// Main thread, interactive runs: starts live audio, MIDI input and the level timer, and fills the status line.
void startInstrumentAudio();

/// Main thread, at an orderly end of an interactive run (the window closed, Quit Test): the output and the MIDI
/// inputs leave their servers, so that a sound server such as JACK does not go on waiting for a client that is
/// gone. A plug-in stuck in its render can hold this up: the process then ends after a second all the same.
void closeInstrumentAudio();

/// Main thread, check runs: renders the test note offline, reports "NOAUDIO" or "NOTE" (and "SOUND"), exits 0.
[[noreturn]] void runOfflineTest();

/// Queues one message for the audio thread as MIDI input does; dropped when the ring is full.
void writeMidi(MidiMessage message);

/// For in-process tests only: stops the live audio and the level timer and forgets what this run reported, so
/// that one test process can start the audio more than once. The host itself starts it once per run.
void resetInstrumentAudioForTests();

} // namespace morvanel::probebay
