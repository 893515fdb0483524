// A small VST3 module for the host's tests, written against the VST3-compatible C interface. Built several
// times with different definitions:
//   PROBE_NAME        the class name
//   PROBE_SOUND       SOUND_SINE (instrument: a sine while a note is held), SOUND_SILENT (instrument:
//   silence)
//                     or SOUND_EFFECT (effect: passes its input through)
//   PROBE_EDITOR      1: an editor view (a plain X11 child window), 0: none
//   PROBE_SEPARATE    1: a separate controller class, 0: the component is its own controller
//   PROBE_BEHAVIOUR   one way of going wrong on purpose (BEHAVE_*), or BEHAVE_NORMAL

#include "travesty/audio_processor.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/factory.h"
#include "travesty/host.h"
#include "travesty/message.h"
#include "travesty/view.h"

#if PROBE_EDITOR
#include <X11/Xlib.h>
#endif

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#define SOUND_SINE 1
#define SOUND_SILENT 2
#define SOUND_EFFECT 3

#define BEHAVE_NORMAL 0
#define BEHAVE_ENTRY_FALSE 1
#define BEHAVE_NO_FACTORY 2
#define BEHAVE_NO_GET_FACTORY 3
#define BEHAVE_NO_AUDIO_CLASS 4
#define BEHAVE_CREATE_FAILS 5
#define BEHAVE_INIT_FAILS 6
#define BEHAVE_CONTROLLER_INIT_FAILS 7
#define BEHAVE_NO_X11 8
#define BEHAVE_ATTACH_FAILS 9
#define BEHAVE_TWO_CLASSES 10
#define BEHAVE_FACTORY_V1_ONLY 11
#define BEHAVE_NO_OUTPUT_CHANNELS 12
#define BEHAVE_NO_MODULE_ENTRY 13
#define BEHAVE_VIEW_OVERFLOW 14 // an editor whose rectangle spans the whole 32-bit range: its width overflows 32 bits

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr v3_tuid kProcessorClass = V3_ID(0x50524F42, 0x45564F33, 0x00000001, PROBE_SOUND);
constexpr v3_tuid kControllerClass = V3_ID(0x50524F42, 0x45564F33, 0x00000002, PROBE_SOUND);
constexpr v3_tuid kSecondClass = V3_ID(0x50524F42, 0x45564F33, 0x00000003, PROBE_SOUND);

constexpr v3_param_id kGain = 42; // mapped to control change 7 on channel 0
constexpr v3_param_id kBend = 43; // mapped to pitch bend on channel 0
constexpr int kEditorWidth = 320;
constexpr int kEditorHeight = 180;
constexpr int kLoggedEvents = 512;

bool same(const v3_tuid a, const v3_tuid b) {
    return a && b && std::memcmp(a, b, sizeof(v3_tuid)) == 0;
}

template <typename T>
const T* tableOf(void* object) {
    return *static_cast<const T* const*>(object);
}

// What the host made the module do, for tests of the real host: one line on standard error.
void say(const char* text) {
    std::fprintf(stderr, "test-vst3: %s\n", text);
    std::fflush(stderr);
}

// ---- What the tests can ask the module in-process
// ---------------------------------------------------------------

double gLastGain = -1;
double gLastBend = -1;
v3_event gEvents[kLoggedEvents];
int gEventCount = 0;
std::string gHostName;
std::string gLastMessage;

// ---- The plug-in object: component, processor, controller, MIDI mapping and connection point in one
// ------------

struct Plugin {
    // Each interface is one table pointer; the plug-in's callers hold the address of one of them.
    const v3_component_cpp* component;
    const v3_audio_processor_cpp* processor;
    const v3_edit_controller_cpp* controller;
    const v3_midi_mapping_cpp* mapping;
    const v3_connection_point_cpp* point;
    std::atomic<uint32_t> references;
    bool isProcessor;
    bool isController;
    v3_funknown** host;
    v3_connection_point** peer;
    double sampleRate;
    double phase;
    int note;
    float velocity;
    double gain;
};

#define PLUGIN(field, self) reinterpret_cast<Plugin*>(static_cast<char*>(self) - offsetof(Plugin, field))

v3_result queryPlugin(Plugin* plugin, const v3_tuid iid, void** object) {
    void* found = nullptr;
    if (same(iid, v3_funknown_iid) || same(iid, v3_plugin_base_iid)) {
        found = plugin->isProcessor ? static_cast<void*>(&plugin->component) : static_cast<void*>(&plugin->controller);
    } else if (plugin->isProcessor && same(iid, v3_component_iid)) {
        found = &plugin->component;
    } else if (plugin->isProcessor && same(iid, v3_audio_processor_iid)) {
        found = &plugin->processor;
    } else if (plugin->isController && same(iid, v3_edit_controller_iid)) {
        found = &plugin->controller;
    } else if (plugin->isController && same(iid, v3_midi_mapping_iid)) {
        found = &plugin->mapping;
    } else if (same(iid, v3_connection_point_iid)) {
        found = &plugin->point;
    }
    *object = found;
    if (!found) {
        return V3_NO_INTERFACE;
    }
    plugin->references.fetch_add(1);
    return V3_OK;
}

uint32_t unrefPlugin(Plugin* plugin) {
    const uint32_t left = plugin->references.fetch_sub(1) - 1;
    if (left == 0) {
        delete plugin;
    }
    return left;
}

template <std::size_t Offset>
Plugin* at(void* self) {
    return reinterpret_cast<Plugin*>(static_cast<char*>(self) - Offset);
}

template <std::size_t Offset>
v3_result V3_API query(void* self, const v3_tuid iid, void** object) {
    return queryPlugin(at<Offset>(self), iid, object);
}

template <std::size_t Offset>
uint32_t V3_API ref(void* self) {
    return at<Offset>(self)->references.fetch_add(1) + 1;
}

template <std::size_t Offset>
uint32_t V3_API unref(void* self) {
    return unrefPlugin(at<Offset>(self));
}

#define BASE(field)                                                                                                    \
    { query<offsetof(Plugin, field)>, ref<offsetof(Plugin, field)>, unref<offsetof(Plugin, field)> }

// Plug-in base, through the component or the controller.
template <std::size_t Offset>
v3_result V3_API initialize(void* self, v3_funknown** host) {
    Plugin* plugin = at<Offset>(self);
#if PROBE_BEHAVIOUR == BEHAVE_INIT_FAILS
    if (plugin->isProcessor) {
        return V3_FALSE;
    }
#endif
#if PROBE_BEHAVIOUR == BEHAVE_CONTROLLER_INIT_FAILS
    if (!plugin->isProcessor) {
        return V3_FALSE;
    }
#endif
    plugin->host = host;
    void* application = nullptr;
    if (host && tableOf<v3_funknown>(host)->query_interface(host, v3_host_application_iid, &application) == V3_OK) {
        auto** app = static_cast<v3_host_application**>(application);
        v3_str_128 name{};
        tableOf<v3_host_application_cpp>(app)->app.get_name(app, name);
        gHostName.clear();
        for (int i = 0; i < 128 && name[i] != 0; ++i) {
            gHostName += static_cast<char>(name[i]);
        }
        tableOf<v3_funknown>(app)->unref(app);
    }
    return V3_OK;
}

template <std::size_t Offset>
v3_result V3_API terminate(void*) {
    return V3_OK;
}

// ---- IComponent
// ----------------------------------------------------------------------------------------------------

constexpr std::size_t kComponent = offsetof(Plugin, component);

v3_result V3_API getControllerClassId(void*, v3_tuid classId) {
#if PROBE_SEPARATE
    std::memcpy(classId, kControllerClass, sizeof(v3_tuid));
    return V3_OK;
#else
    (void)classId;
    return V3_FALSE;
#endif
}

v3_result V3_API setIoMode(void*, int32_t) {
    return V3_OK;
}

int32_t V3_API getBusCount(void*, int32_t type, int32_t direction) {
    if (type == V3_AUDIO) {
        return direction == V3_OUTPUT || PROBE_SOUND == SOUND_EFFECT ? 1 : 0;
    }
    return direction == V3_INPUT && PROBE_SOUND != SOUND_EFFECT ? 1 : 0;
}

v3_result V3_API getBusInfo(void*, int32_t type, int32_t direction, int32_t index, v3_bus_info* info) {
    if (index != 0 || !info) {
        return V3_INVALID_ARG;
    }
    *info = v3_bus_info{};
    info->media_type = type;
    info->direction = direction;
    info->channel_count = type == V3_AUDIO ? 2 : 16;
#if PROBE_BEHAVIOUR == BEHAVE_NO_OUTPUT_CHANNELS
    if (type == V3_AUDIO && direction == V3_OUTPUT) {
        info->channel_count = 0;
    }
#endif
    info->flags = V3_DEFAULT_ACTIVE;
    return V3_OK;
}

v3_result V3_API getRoutingInfo(void*, v3_routing_info*, v3_routing_info*) {
    return V3_FALSE;
}

v3_result V3_API activateBus(void*, int32_t, int32_t, int32_t, v3_bool) {
    return V3_OK;
}

v3_result V3_API setActive(void*, v3_bool) {
    return V3_OK;
}

v3_result V3_API anyState(void*, v3_bstream**) {
    return V3_OK;
}

const v3_component_cpp kComponentTable = {
    BASE(component),
    {initialize<kComponent>, terminate<kComponent>},
    {getControllerClassId, setIoMode, getBusCount, getBusInfo, getRoutingInfo, activateBus, setActive, anyState,
     anyState},
};

// ---- IAudioProcessor
// -----------------------------------------------------------------------------------------------

v3_result V3_API setBusArrangements(void*, v3_speaker_arrangement*, int32_t, v3_speaker_arrangement*, int32_t) {
    return V3_OK;
}

v3_result V3_API getBusArrangement(void*, int32_t, int32_t, v3_speaker_arrangement* arrangement) {
    *arrangement = V3_SPEAKER_L | V3_SPEAKER_R;
    return V3_OK;
}

v3_result V3_API canProcessSampleSize(void*, int32_t size) {
    return size == V3_SAMPLE_32 ? V3_OK : V3_FALSE;
}

uint32_t V3_API noSamples(void*) {
    return 0;
}

v3_result V3_API setupProcessing(void* self, v3_process_setup* setup) {
    PLUGIN(processor, self)->sampleRate = setup->sample_rate;
    return V3_OK;
}

v3_result V3_API setProcessing(void*, v3_bool) {
    return V3_OK;
}

void readChanges(Plugin* plugin, v3_param_changes** changes) {
    if (!changes) {
        return;
    }
    const auto& calls = tableOf<v3_param_changes_cpp>(changes)->changes;
    for (int32_t i = 0; i < calls.get_param_count(changes); ++i) {
        v3_param_value_queue** queue = calls.get_param_data(changes, i);
        const auto& queueCalls = tableOf<v3_param_value_queue_cpp>(queue)->queue;
        int32_t offset = 0;
        double value = 0;
        if (queueCalls.get_point(queue, queueCalls.get_point_count(queue) - 1, &offset, &value) != V3_OK) {
            continue;
        }
        if (queueCalls.get_param_id(queue) == kGain) {
            plugin->gain = gLastGain = value;
        } else if (queueCalls.get_param_id(queue) == kBend) {
            gLastBend = value;
        }
    }
}

void readEvents(Plugin* plugin, v3_event_list** events) {
    gEventCount = 0;
    if (!events) {
        return;
    }
    const auto& calls = tableOf<v3_event_list_cpp>(events)->list;
    const auto count = static_cast<int32_t>(calls.get_event_count(events));
    for (int32_t i = 0; i < count; ++i) {
        v3_event event{};
        if (calls.get_event(events, i, &event) != V3_OK) {
            continue;
        }
        if (gEventCount < kLoggedEvents) {
            gEvents[gEventCount++] = event;
        }
        if (event.type == V3_EVENT_NOTE_ON) {
            plugin->note = event.note_on.pitch;
            plugin->velocity = event.note_on.velocity;
        } else if (event.type == V3_EVENT_NOTE_OFF && event.note_off.pitch == plugin->note) {
            plugin->note = -1;
        }
    }
}

v3_result V3_API process(void* self, v3_process_data* data) {
    Plugin* plugin = PLUGIN(processor, self);
    readChanges(plugin, data->input_params);
    readEvents(plugin, data->input_events);
    if (data->num_output_buses < 1) {
        return V3_OK;
    }
    const v3_audio_bus_buffers& out = data->outputs[0];
    for (int32_t frame = 0; frame < data->nframes; ++frame) {
        float sample = 0;
#if PROBE_SOUND == SOUND_SINE
        if (plugin->note >= 0) {
            const double frequency = 440.0 * std::pow(2.0, (plugin->note - 69) / 12.0);
            sample = static_cast<float>(plugin->gain * plugin->velocity * std::sin(plugin->phase));
            plugin->phase += 2 * M_PI * frequency / plugin->sampleRate;
        }
#elif PROBE_SOUND == SOUND_EFFECT
        if (data->num_input_buses > 0 && data->inputs[0].num_channels > 0) {
            sample = data->inputs[0].channel_buffers_32[0][frame];
        }
#endif
        for (int32_t channel = 0; channel < out.num_channels; ++channel) {
            out.channel_buffers_32[channel][frame] = sample;
        }
    }
    return V3_OK;
}

const v3_audio_processor_cpp kProcessorTable = {
    BASE(processor),
    {setBusArrangements, getBusArrangement, canProcessSampleSize, noSamples, setupProcessing, setProcessing, process,
     noSamples},
};

// ---- IPlugView (X11)
// -----------------------------------------------------------------------------------------------

#if PROBE_EDITOR
struct View {
    const v3_plugin_view_cpp* table;
    std::atomic<uint32_t> references;
    v3_plugin_frame** frame;
    Display* display;
    Window window;
};

View* view(void* self) {
    return static_cast<View*>(self);
}

v3_result V3_API viewQuery(void* self, const v3_tuid iid, void** object) {
    if (same(iid, v3_funknown_iid) || same(iid, v3_plugin_view_iid)) {
        view(self)->references.fetch_add(1);
        *object = self;
        return V3_OK;
    }
    *object = nullptr;
    return V3_NO_INTERFACE;
}

uint32_t V3_API viewRef(void* self) {
    return view(self)->references.fetch_add(1) + 1;
}

uint32_t V3_API viewUnref(void* self) {
    const uint32_t left = view(self)->references.fetch_sub(1) - 1;
    if (left == 0) {
        delete view(self);
    }
    return left;
}

v3_result V3_API isPlatformTypeSupported(void*, const char* type) {
    if (PROBE_BEHAVIOUR == BEHAVE_NO_X11) {
        return V3_FALSE;
    }
    return type && std::strcmp(type, V3_VIEW_PLATFORM_TYPE_X11) == 0 ? V3_OK : V3_FALSE;
}

v3_result V3_API attached(void* self, void* parent, const char* type) {
    if (PROBE_BEHAVIOUR == BEHAVE_ATTACH_FAILS || !type || std::strcmp(type, V3_VIEW_PLATFORM_TYPE_X11) != 0) {
        return V3_FALSE;
    }
    View* editor = view(self);
    editor->display = XOpenDisplay(nullptr);
    if (!editor->display) {
        return V3_FALSE;
    }
    editor->window = XCreateSimpleWindow(editor->display, reinterpret_cast<Window>(parent), 0, 0, kEditorWidth,
                                         kEditorHeight, 0, 0, 0x3366CC);
    XMapWindow(editor->display, editor->window);
    XFlush(editor->display);
    return V3_OK;
}

v3_result V3_API removed(void* self) {
    View* editor = view(self);
    if (editor->display) {
        XDestroyWindow(editor->display, editor->window);
        XCloseDisplay(editor->display);
        editor->display = nullptr;
    }
    return V3_OK;
}

v3_result V3_API onWheel(void*, float) {
    return V3_FALSE;
}

v3_result V3_API onKey(void*, int16_t, int16_t, int16_t) {
    return V3_FALSE;
}

v3_result V3_API getSize(void*, v3_view_rect* rect) {
    if (PROBE_BEHAVIOUR == BEHAVE_VIEW_OVERFLOW) {
        *rect = v3_view_rect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
        return V3_OK;
    }
    *rect = v3_view_rect{0, 0, kEditorWidth, kEditorHeight};
    return V3_OK;
}

v3_result V3_API onSize(void*, v3_view_rect*) {
    return V3_OK;
}

v3_result V3_API onFocus(void*, v3_bool) {
    return V3_OK;
}

v3_result V3_API setFrame(void* self, v3_plugin_frame** frame) {
    view(self)->frame = frame;
    return V3_OK;
}

v3_result V3_API canResize(void*) {
    return V3_FALSE;
}

v3_result V3_API checkSizeConstraint(void*, v3_view_rect*) {
    return V3_OK;
}

const v3_plugin_view_cpp kViewTable = {
    {viewQuery, viewRef, viewUnref},
    {isPlatformTypeSupported, attached, removed, onWheel, onKey, onKey, getSize, onSize, onFocus, setFrame, canResize,
     checkSizeConstraint},
};
#endif

// ---- IEditController
// -----------------------------------------------------------------------------------------------

constexpr std::size_t kController = offsetof(Plugin, controller);

v3_result V3_API setState(void*, v3_bstream**) {
    return V3_OK;
}

int32_t V3_API getParameterCount(void*) {
    return 2;
}

v3_result V3_API getParameterInfo(void*, int32_t index, v3_param_info* info) {
    if (index < 0 || index > 1) {
        return V3_INVALID_ARG;
    }
    *info = v3_param_info{};
    info->param_id = index == 0 ? kGain : kBend;
    info->default_normalised_value = 0.5;
    info->flags = V3_PARAM_CAN_AUTOMATE;
    return V3_OK;
}

v3_result V3_API stringForValue(void*, v3_param_id, double, v3_str_128) {
    return V3_FALSE;
}

v3_result V3_API valueForString(void*, v3_param_id, int16_t*, double*) {
    return V3_FALSE;
}

double V3_API sameValue(void*, v3_param_id, double value) {
    return value;
}

double V3_API getNormalised(void*, v3_param_id) {
    return 0.5;
}

v3_result V3_API setNormalised(void*, v3_param_id, double) {
    return V3_OK;
}

v3_result V3_API setComponentHandler(void*, v3_component_handler** handler) {
    return handler ? V3_OK : V3_INVALID_ARG;
}

v3_plugin_view** V3_API createView(void*, const char* name) {
#if PROBE_EDITOR
    if (name && std::strcmp(name, "editor") == 0) {
        return reinterpret_cast<v3_plugin_view**>(new View{&kViewTable, {1}, nullptr, nullptr, 0});
    }
#else
    (void)name;
#endif
    return nullptr;
}

const v3_edit_controller_cpp kControllerTable = {
    BASE(controller),
    {initialize<kController>, terminate<kController>},
    {setState, setState, setState, getParameterCount, getParameterInfo, stringForValue, valueForString, sameValue,
     sameValue, getNormalised, setNormalised, setComponentHandler, createView},
};

// ---- IMidiMapping
// --------------------------------------------------------------------------------------------------

v3_result V3_API controllerAssignment(void*, int32_t bus, int16_t channel, int16_t number, v3_param_id* id) {
    if (bus != 0 || channel != 0) {
        return V3_FALSE;
    }
    if (number == 7) {
        *id = kGain;
        return V3_OK;
    }
    if (number == 129) {
        *id = kBend;
        return V3_OK;
    }
    return V3_FALSE;
}

const v3_midi_mapping_cpp kMappingTable = {BASE(mapping), {controllerAssignment}};

// ---- IConnectionPoint: the controller greets the component with a message made by the host
// ------------------------

v3_result V3_API connect(void* self, v3_connection_point** other) {
    Plugin* plugin = PLUGIN(point, self);
    plugin->peer = other;
    say(static_cast<void*>(other) == self ? "connected to itself" : "connected to its peer");
    if (!plugin->isController || plugin->isProcessor || !plugin->host || !other) {
        return V3_OK;
    }
    void* application = nullptr;
    if (tableOf<v3_funknown>(plugin->host)->query_interface(plugin->host, v3_host_application_iid, &application) !=
        V3_OK) {
        return V3_OK;
    }
    auto** app = static_cast<v3_host_application**>(application);
    v3_tuid messageId = V3_ID_COPY(v3_message_iid);
    void* created = nullptr;
    if (tableOf<v3_host_application_cpp>(app)->app.create_instance(app, messageId, messageId, &created) == V3_OK) {
        auto** message = static_cast<v3_message**>(created);
        const auto& calls = tableOf<v3_message_cpp>(message)->msg;
        calls.set_message_id(message, "hello");
        v3_attribute_list** attributes = calls.get_attributes(message);
        tableOf<v3_attribute_list_cpp>(attributes)->attrlist.set_int(attributes, "answer", 42);
        tableOf<v3_connection_point_cpp>(other)->point.notify(other, message);
        tableOf<v3_funknown>(message)->unref(message);
    }
    tableOf<v3_funknown>(app)->unref(app);
    return V3_OK;
}

v3_result V3_API disconnect(void* self, v3_connection_point**) {
    PLUGIN(point, self)->peer = nullptr;
    return V3_OK;
}

v3_result V3_API notify(void*, v3_message** message) {
    const auto& calls = tableOf<v3_message_cpp>(message)->msg;
    v3_attribute_list** attributes = calls.get_attributes(message);
    int64_t answer = 0;
    tableOf<v3_attribute_list_cpp>(attributes)->attrlist.get_int(attributes, "answer", &answer);
    gLastMessage = std::string(calls.get_message_id(message)) + " " + std::to_string(answer);
    return V3_OK;
}

const v3_connection_point_cpp kPointTable = {BASE(point), {connect, disconnect, notify}};

Plugin* newPlugin(bool isProcessor, bool isController) {
    return new Plugin{&kComponentTable,
                      &kProcessorTable,
                      &kControllerTable,
                      &kMappingTable,
                      &kPointTable,
                      {1},
                      isProcessor,
                      isController,
                      nullptr,
                      nullptr,
                      48000,
                      0,
                      -1,
                      0,
                      0.5};
}

// ---- Factory
// -------------------------------------------------------------------------------------------------------

struct ClassEntry {
    const uint8_t* id;
    const char* category;
    const char* name;
    const char* subcategories;
};

#if PROBE_SOUND == SOUND_EFFECT
constexpr const char* kSubcategories = "Fx|Dynamics";
#else
constexpr const char* kSubcategories = "Instrument|Synth";
#endif

const ClassEntry kClasses[] = {
#if PROBE_BEHAVIOUR != BEHAVE_NO_AUDIO_CLASS
    {kProcessorClass, "Audio Module Class", PROBE_NAME, kSubcategories},
#endif
#if PROBE_BEHAVIOUR == BEHAVE_TWO_CLASSES
    {kSecondClass, "Audio Module Class", PROBE_NAME " Delay", "Fx|Delay"},
#endif
#if PROBE_SEPARATE || PROBE_BEHAVIOUR == BEHAVE_NO_AUDIO_CLASS
    {kControllerClass, "Component Controller Class", PROBE_NAME " Controller", ""},
#endif
};
constexpr int32_t kClassCount = sizeof kClasses / sizeof kClasses[0];

struct Factory {
    const v3_plugin_factory_cpp* table;
};

v3_result V3_API factoryQuery(void* self, const v3_tuid iid, void** object) {
    const bool second = PROBE_BEHAVIOUR != BEHAVE_FACTORY_V1_ONLY && same(iid, v3_plugin_factory_2_iid);
    if (same(iid, v3_funknown_iid) || same(iid, v3_plugin_factory_iid) || second) {
        *object = self;
        return V3_OK;
    }
    *object = nullptr;
    return V3_NO_INTERFACE;
}

uint32_t V3_API factoryReference(void*) {
    return 1;
}

v3_result V3_API getFactoryInfo(void*, v3_factory_info* info) {
    *info = v3_factory_info{};
    std::strcpy(info->vendor, "Probe Works");
    info->flags = 0x10;
    return V3_OK;
}

int32_t V3_API numClasses(void*) {
    return kClassCount;
}

void copyText(char* to, std::size_t size, const char* from) {
    std::strncpy(to, from, size - 1);
    to[size - 1] = 0;
}

// Clears `info` and fills the fields both class infos have: id, cardinality, category and name.
template <typename Info>
void fillClassInfo(int32_t index, Info* info) {
    *info = Info{};
    std::memcpy(info->class_id, kClasses[index].id, sizeof(v3_tuid));
    info->cardinality = 0x7FFFFFFF;
    copyText(info->category, sizeof info->category, kClasses[index].category);
    copyText(info->name, sizeof info->name, kClasses[index].name);
}

v3_result V3_API getClassInfo(void*, int32_t index, v3_class_info* info) {
    if (index < 0 || index >= kClassCount) {
        return V3_INVALID_ARG;
    }
    fillClassInfo(index, info);
    return V3_OK;
}

v3_result V3_API createInstance(void*, const v3_tuid classId, const v3_tuid iid, void** instance) {
    *instance = nullptr;
    Plugin* plugin = nullptr;
    if (same(classId, kProcessorClass) || same(classId, kSecondClass)) {
        if (PROBE_BEHAVIOUR == BEHAVE_CREATE_FAILS) {
            return V3_NO_INTERFACE;
        }
        plugin = newPlugin(true, !PROBE_SEPARATE);
    } else if (same(classId, kControllerClass)) {
        plugin = newPlugin(false, true);
    } else {
        return V3_NO_INTERFACE;
    }
    say(plugin->isProcessor ? "created a component" : "created a controller");
    const v3_result result = queryPlugin(plugin, iid, instance);
    unrefPlugin(plugin);
    return result;
}

v3_result V3_API getClassInfo2(void*, int32_t index, v3_class_info_2* info) {
    if (index < 0 || index >= kClassCount) {
        return V3_INVALID_ARG;
    }
    fillClassInfo(index, info);
    copyText(info->sub_categories, sizeof info->sub_categories, kClasses[index].subcategories);
    copyText(info->vendor, sizeof info->vendor, "Probe Works");
    copyText(info->version, sizeof info->version, "1.0.0");
    copyText(info->sdk_version, sizeof info->sdk_version, "VST 3.7");
    return V3_OK;
}

const v3_plugin_factory_cpp kFactoryTable = {
    {factoryQuery, factoryReference, factoryReference},
    {getFactoryInfo, numClasses, getClassInfo, createInstance},
    {getClassInfo2},
    {nullptr, nullptr},
};

[[maybe_unused]] Factory gFactory{&kFactoryTable};

} // namespace

// ---- Entry points
// --------------------------------------------------------------------------------------------------

#if PROBE_BEHAVIOUR != BEHAVE_NO_MODULE_ENTRY
EXPORT bool ModuleEntry(void*) {
    return PROBE_BEHAVIOUR != BEHAVE_ENTRY_FALSE;
}
#endif

EXPORT bool ModuleExit() {
    return true;
}

#if PROBE_BEHAVIOUR != BEHAVE_NO_GET_FACTORY
EXPORT void* GetPluginFactory() {
    return PROBE_BEHAVIOUR == BEHAVE_NO_FACTORY ? nullptr : &gFactory;
}
#endif

// For in-process tests: what the plug-in has received.
EXPORT double probeLastGain() {
    return gLastGain;
}

EXPORT double probeLastBend() {
    return gLastBend;
}

EXPORT int probeEvents(v3_event* out, int max) {
    const int count = gEventCount < max ? gEventCount : max;
    std::memcpy(out, gEvents, sizeof(v3_event) * static_cast<std::size_t>(count));
    return count;
}

EXPORT const char* probeHostName() {
    return gHostName.c_str();
}

EXPORT const char* probeLastMessage() {
    return gLastMessage.c_str();
}
