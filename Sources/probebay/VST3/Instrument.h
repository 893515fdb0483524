#pragma once

// Playing a VST3 instrument: its buses, the process context, the MIDI controller mapping and the render hook.
// Everything is built on the main thread before the hook is handed over; the audio thread then only reads it
// (and refills the event list and parameter changes once per block).

#include "Audio/RenderHook.h"
#include "VST3/Interfaces.h"
#include "VST3/ProcessObjects.h"

#include <optional>
#include <vector>

namespace morvanel::probebay::vst3 {

/// The most audio buses of one direction the host gives buffers to.
inline constexpr int32_t kMaxBuses = 128;
/// The most channels of one bus the host gives buffers to (the silence flags have 64 bits).
inline constexpr int32_t kMaxBusChannels = 64;
/// MIDI controller numbers the mapping covers: the 128 control changes, then channel pressure and pitch bend.
inline constexpr int kChannelPressure = 128;
inline constexpr int kPitchBend = 129;
inline constexpr int kControllerNumbers = 130;
inline constexpr int kMidiChannels = 16;
inline constexpr double kSampleRate = 48000;

/// The channel buffers of one bus (kMaxRenderFrames zeroed samples each) and the list of pointers to them.
struct Bus {
    std::vector<std::vector<float>> channels;
    std::vector<float*> pointers;
};

/// Builds the buses of one direction: one `Bus` and one bus-buffer record per audio bus of `component`.
void makeBuses(v3_component** component, int32_t direction, std::vector<Bus>& buses,
               std::vector<v3_audio_bus_buffers>& buffers);

/// Main thread: prepares an instrument component for rendering (buses, bus activation, processing set-up,
/// activation). True when it can be rendered: the processor is kept and `render` handed to
/// `setInstrumentRender`. False leaves the instrument without a render hook.
bool prepareInstrument(v3_component** component);

/// The processor kept by `prepareInstrument`, or none.
v3_audio_processor** instrumentProcessor();

/// Main thread, after `prepareInstrument`: reads the controller's MIDI mapping on bus 0 for every channel and
/// controller number.
void mapMidiControllers(v3_edit_controller** controller);

/// The parameter a MIDI controller is mapped to, or none.
std::optional<v3_param_id> mappedParameter(int channel, int number);

/// The render hook: turns the messages into events and parameter changes, processes one block and copies
/// output bus 0 to `left` and `right`. Audio thread (or the main thread in the offline test).
void render(float* left, float* right, uint32_t frames, const MidiMessage* messages, uint32_t count);

/// Turns one mapped MIDI controller into a parameter change for the next process call; unmapped
/// controllers and changes beyond the queues are dropped. Audio thread.
void sendController(int channel, int number, double value);

/// The note event for a note-on or note-off message; none for any other message.
std::optional<v3_event> noteEvent(const MidiMessage& message);

/// The objects handed to every process call (exposed for tests).
EventList& eventsIn();
EventList& eventsOut();
ParameterChanges& parameterChanges();
const v3_process_context& processContext();

} // namespace morvanel::probebay::vst3
