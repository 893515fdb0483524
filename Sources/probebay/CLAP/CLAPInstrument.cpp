#include "CLAP/CLAPInstrument.h"

#include "CLAP/CLAPEvents.h"
#include "CLAP/CLAPPorts.h"
#include "HostState.h"

#include <clap/ext/audio-ports.h>
#include <clap/ext/note-ports.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace morvanel::probebay {

namespace {

// All of this is built on the main thread by `prepare` before the hook is handed over; afterwards only the
// render thread touches it (one render thread at a time: the audio thread live, the main thread offline).
const clap_plugin_t* gPlugin = nullptr;
std::vector<PortBuffers> gInputs;
std::vector<PortBuffers> gOutputs;
std::vector<clap_audio_buffer_t> gInputBuffers;
std::vector<clap_audio_buffer_t> gOutputBuffers;
CLAPInputEvents gEvents;
bool gUsesNoteEvents = true;
// Render thread only.
int64_t gSteadyTime = 0;
bool gStarted = false;

bool speaksMidiOnly(const clap_plugin_t* plugin) {
    const auto* notes =
        static_cast<const clap_plugin_note_ports_t*>(plugin->get_extension(plugin, CLAP_EXT_NOTE_PORTS));
    if (!notes || !notes->count || !notes->get || notes->count(plugin, true) < 1) {
        return false;
    }
    clap_note_port_info_t info{};
    if (!notes->get(plugin, 0, true, &info)) {
        return false;
    }
    return (info.supported_dialects & CLAP_NOTE_DIALECT_MIDI) != 0;
}

} // namespace

RenderHook CLAPInstrument::prepare(const clap_plugin_t* plugin) {
    PROBEBAY_MAIN_THREAD();
    gPlugin = plugin;
    const auto* ports =
        plugin->get_extension
            ? static_cast<const clap_plugin_audio_ports_t*>(plugin->get_extension(plugin, CLAP_EXT_AUDIO_PORTS))
            : nullptr;
    CLAPPorts::makePorts(plugin, ports, true, gInputs, gInputBuffers);
    CLAPPorts::makePorts(plugin, ports, false, gOutputs, gOutputBuffers);
    if (gOutputs.empty() || gOutputs[0].channels.empty()) {
        return nullptr;
    }
    gUsesNoteEvents = !(plugin->get_extension && speaksMidiOnly(plugin));
    if (!plugin->activate || !plugin->activate(plugin, 48000.0, 32, kMaxRenderFrames)) {
        return nullptr;
    }
    return render;
}

bool CLAPInstrument::usesNoteEvents() {
    return gUsesNoteEvents;
}

void CLAPInstrument::render(float* left, float* right, std::uint32_t frames, const MidiMessage* messages,
                            std::uint32_t count) {
    frames = std::min(frames, kMaxRenderFrames);
    if (!gStarted) {
        gStarted = true;
        if (gPlugin->start_processing) {
            gPlugin->start_processing(gPlugin);
        }
    }
    gEvents.build(messages, count, gUsesNoteEvents);

    clap_process_t process{};
    process.steady_time = gSteadyTime;
    process.frames_count = frames;
    process.transport = nullptr;
    process.audio_inputs = gInputBuffers.data();
    process.audio_inputs_count = static_cast<uint32_t>(gInputBuffers.size());
    process.audio_outputs = gOutputBuffers.data();
    process.audio_outputs_count = static_cast<uint32_t>(gOutputBuffers.size());
    process.in_events = gEvents.list();
    process.out_events = clapOutputEvents();
    if (gPlugin->process) {
        gPlugin->process(gPlugin, &process);
    }
    gSteadyTime += frames;

    const PortBuffers& port = gOutputs[0];
    const float* first = port.pointers[0];
    const float* second = port.pointers.size() > 1 ? port.pointers[1] : first;
    std::memcpy(left, first, frames * sizeof(float));
    std::memcpy(right, second, frames * sizeof(float));
}

} // namespace morvanel::probebay
