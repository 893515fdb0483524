#include "VST3/Instrument.h"

#include "Strip/InstrumentAudio.h"

#include <algorithm>
#include <array>

namespace morvanel::probebay::vst3 {

namespace {

// Built on the main thread while loading, before the render hook is handed over; from then on read by the
// audio thread alone (which also refills the lists and changes every block and advances the context).
std::vector<Bus> gInputs;
std::vector<Bus> gOutputs;
std::vector<v3_audio_bus_buffers> gInputBuffers;
std::vector<v3_audio_bus_buffers> gOutputBuffers;
EventList gEventsIn;
EventList gEventsOut;
ParameterChanges gChanges;
v3_audio_processor** gProcessor = nullptr;
v3_process_context gContext{};

struct Mapping {
    bool mapped = false;
    v3_param_id parameter = 0;
};
std::array<std::array<Mapping, kControllerNumbers>, kMidiChannels> gControllers{};

void startContext() {
    gContext = v3_process_context{};
    gContext.state = V3_PROCESS_CTX_PLAYING | V3_PROCESS_CTX_TEMPO_VALID | V3_PROCESS_CTX_TIME_SIG_VALID;
    gContext.sample_rate = kSampleRate;
    gContext.bpm = 120;
    gContext.time_sig_numerator = 4;
    gContext.time_sig_denom = 4;
    gContext.project_time_in_samples = 0;
}

} // namespace

EventList& eventsIn() {
    return gEventsIn;
}

EventList& eventsOut() {
    return gEventsOut;
}

ParameterChanges& parameterChanges() {
    return gChanges;
}

const v3_process_context& processContext() {
    return gContext;
}

v3_audio_processor** instrumentProcessor() {
    return gProcessor;
}

void makeBuses(v3_component** component, int32_t direction, std::vector<Bus>& buses,
               std::vector<v3_audio_bus_buffers>& buffers) {
    // Main thread.
    const auto& calls = table<v3_component_cpp>(component)->comp;
    const int32_t count = std::clamp(calls.get_bus_count(component, V3_AUDIO, direction), 0, kMaxBuses);
    buses.assign(static_cast<std::size_t>(count), Bus{});
    buffers.assign(static_cast<std::size_t>(count), v3_audio_bus_buffers{});
    for (int32_t i = 0; i < count; ++i) {
        v3_bus_info info{};
        calls.get_bus_info(component, V3_AUDIO, direction, i, &info); // a zeroed record stays when it fails
        const int32_t channels = std::clamp(info.channel_count, 0, kMaxBusChannels);
        Bus& bus = buses[static_cast<std::size_t>(i)];
        bus.channels.assign(static_cast<std::size_t>(channels), std::vector<float>(kMaxRenderFrames, 0.0f));
        for (auto& channel : bus.channels) {
            bus.pointers.push_back(channel.data());
        }
        v3_audio_bus_buffers& record = buffers[static_cast<std::size_t>(i)];
        record.num_channels = channels;
        record.channel_silence_bitset = 0;
        record.channel_buffers_32 = bus.pointers.data();
    }
}

bool prepareInstrument(v3_component** component) {
    // Main thread.
    auto** processor = queryInterface<v3_audio_processor>(component, v3_audio_processor_iid);
    if (!processor) {
        return false;
    }
    makeBuses(component, V3_INPUT, gInputs, gInputBuffers);
    makeBuses(component, V3_OUTPUT, gOutputs, gOutputBuffers);
    if (gOutputs.empty() || gOutputs[0].channels.empty()) {
        return false;
    }
    const auto& calls = table<v3_component_cpp>(component)->comp;
    calls.activate_bus(component, V3_AUDIO, V3_OUTPUT, 0, true);
    if (calls.get_bus_count(component, V3_EVENT, V3_INPUT) > 0) {
        calls.activate_bus(component, V3_EVENT, V3_INPUT, 0, true);
    }
    const auto& processing = table<v3_audio_processor_cpp>(processor)->proc;
    v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, static_cast<int32_t>(kMaxRenderFrames), kSampleRate};
    if (processing.setup_processing(processor, &setup) != kResultOk || calls.set_active(component, true) != kResultOk) {
        return false;
    }
    processing.set_processing(processor, true);
    startContext();
    gProcessor = processor;
    setInstrumentRender(render);
    return true;
}

void mapMidiControllers(v3_edit_controller** controller) {
    // Main thread, before audio starts.
    auto** mapping = queryInterface<v3_midi_mapping>(controller, v3_midi_mapping_iid);
    if (!mapping) {
        return;
    }
    const auto& calls = table<v3_midi_mapping_cpp>(mapping)->map;
    for (int channel = 0; channel < kMidiChannels; ++channel) {
        for (int number = 0; number < kControllerNumbers; ++number) {
            v3_param_id parameter = 0;
            if (calls.get_midi_controller_assignment(mapping, 0, static_cast<int16_t>(channel),
                                                     static_cast<int16_t>(number), &parameter) == kResultOk) {
                gControllers[channel][number] = Mapping{true, parameter};
            }
        }
    }
    release(mapping);
}

std::optional<v3_param_id> mappedParameter(int channel, int number) {
    if (channel < 0 || channel >= kMidiChannels || number < 0 || number >= kControllerNumbers ||
        !gControllers[channel][number].mapped) {
        return std::nullopt;
    }
    return gControllers[channel][number].parameter;
}

std::optional<v3_event> noteEvent(const MidiMessage& message) {
    const int kind = message.status >> 4;
    if (kind != 0x8 && kind != 0x9) {
        return std::nullopt;
    }
    v3_event event{}; // bus 0, sample offset 0, position 0, no flags
    const auto channel = static_cast<int16_t>(message.status & 0x0F);
    const auto pitch = static_cast<int16_t>(message.data1);
    if (kind == 0x9 && message.data2 > 0) {
        event.type = V3_EVENT_NOTE_ON;
        event.note_on = {channel, pitch, 0.0f, static_cast<float>(message.data2) / 127.0f, 0, -1};
    } else {
        event.type = V3_EVENT_NOTE_OFF;
        event.note_off = {channel, pitch, 0.0f, -1, 0.0f};
    }
    return event;
}

void sendController(int channel, int number, double value) {
    // Audio thread.
    const auto parameter = mappedParameter(channel, number);
    if (!parameter) {
        return;
    }
    if (ParameterQueue* queue = gChanges.queueFor(*parameter, nullptr)) {
        queue->value = value; // the queue's one point, at sample offset 0
    }
}

void render(float* left, float* right, uint32_t frames, const MidiMessage* messages, uint32_t count) {
    // Audio thread (or the main thread in the offline test): no lock, no allocation, no report line.
    frames = std::min(frames, kMaxRenderFrames);
    gEventsIn.clear();
    gEventsOut.clear();
    gChanges.clear();
    for (uint32_t i = 0; i < count && messages; ++i) {
        const MidiMessage& message = messages[i];
        const int channel = message.status & 0x0F;
        switch (message.status >> 4) {
        case 0xE: sendController(channel, kPitchBend, (message.data2 * 128 + message.data1) / 16383.0); break;
        case 0xD: sendController(channel, kChannelPressure, message.data1 / 127.0); break;
        case 0xB: sendController(channel, message.data1, message.data2 / 127.0); break;
        case 0x8:
        case 0x9:
            gEventsIn.add(*noteEvent(message)); // dropped when the list is full
            break;
        default: break;
        }
    }

    v3_process_data data{};
    data.process_mode = V3_REALTIME;
    data.symbolic_sample_size = V3_SAMPLE_32;
    data.nframes = static_cast<int32_t>(frames);
    data.num_input_buses = static_cast<int32_t>(gInputBuffers.size());
    data.num_output_buses = static_cast<int32_t>(gOutputBuffers.size());
    data.inputs = gInputBuffers.data();
    data.outputs = gOutputBuffers.data();
    data.input_params = gChanges.object();
    data.output_params = nullptr;
    data.input_events = gEventsIn.object();
    data.output_events = gEventsOut.object();
    data.ctx = &gContext;
    table<v3_audio_processor_cpp>(gProcessor)->proc.process(gProcessor, &data);
    gContext.project_time_in_samples += frames;

    const Bus& output = gOutputs[0];
    const float* first = output.pointers[0];
    const float* second = output.pointers.size() > 1 ? output.pointers[1] : first;
    std::copy(first, first + frames, left);
    std::copy(second, second + frames, right);
}

} // namespace morvanel::probebay::vst3
