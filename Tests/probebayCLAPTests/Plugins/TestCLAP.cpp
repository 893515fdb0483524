// A CLAP test plug-in. What it is and how it misbehaves is chosen when it is built (PROBE_BEHAVIOUR), one
// module per case: an instrument with an X11 editor that plays a sine on note-on, an instrument that speaks
// MIDI only, modules without entry, factory, plug-ins or descriptors, and one module per failure a host must
// report.

#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>

#include "../../../Sources/probebay/CLAP/CLAPPosixFdSupport.h"

#include <X11/Xlib.h>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#define SYNTH 0         // instrument, CLAP note events, X11 editor 320 × 180
#define MIDI_SYNTH 1    // instrument whose note port speaks MIDI only; no editor
#define BOTH_DIALECTS 2 // instrument whose note port speaks CLAP and MIDI; plays MIDI events only
#define NO_ENTRY 3      // no clap_entry symbol
#define VERSION_ZERO 4  // entry of CLAP 0.26
#define INIT_FAILS 5    // entry init answers false
#define NO_FACTORY 6    // no plug-in factory
#define NO_PLUGINS 7    // a factory with no plug-ins
#define NO_DESCRIPTOR 8 // one plug-in without a descriptor
#define KINDS 9         // three plug-ins: "instrument", "audio-effect", "Instrument"
#define KIND_GAP 10     // two plug-ins, the second without a descriptor
#define CREATE_FAILS 11 // create_plugin gives none
#define PLUGIN_INIT_FAILS 12
#define ACTIVATE_FAILS 13  // instrument whose activation fails
#define NO_AUDIO_PORTS 14  // instrument without "clap.audio-ports"
#define UNREADABLE_PORT 15 // instrument whose output port information can't be read; plays on channel 1 only
#define GUI_CREATE_FAILS 16
#define GUI_PARENT_FAILS 17
#define GUI_NO_SIZE 18  // an effect whose editor's size query fails
#define CALLBACKS 19    // an effect whose editor runs a timer, a descriptor watch and a main-thread callback
#define MONO 20         // instrument with one mono output port
#define HUGE_EDITOR 21  // an effect whose editor asks for 100000 × 100000, then for 200000 × 200000
#define LONG_NAME 22    // an effect without editor whose name is 1500 bytes of three-byte characters
#define STUCK_RENDER 23 // the synth, whose render never returns once it has been called

#ifndef PROBE_BEHAVIOUR
#define PROBE_BEHAVIOUR SYNTH
#endif

namespace {

constexpr int kBehaviour = PROBE_BEHAVIOUR;

constexpr bool isInstrumentCase() {
    return kBehaviour == SYNTH || kBehaviour == STUCK_RENDER || kBehaviour == MIDI_SYNTH ||
           kBehaviour == BOTH_DIALECTS || kBehaviour == ACTIVATE_FAILS || kBehaviour == NO_AUDIO_PORTS ||
           kBehaviour == UNREADABLE_PORT || kBehaviour == MONO;
}
constexpr bool hasEditor() {
    return kBehaviour == SYNTH || kBehaviour == STUCK_RENDER || kBehaviour == GUI_CREATE_FAILS ||
           kBehaviour == GUI_PARENT_FAILS || kBehaviour == GUI_NO_SIZE || kBehaviour == CALLBACKS ||
           kBehaviour == HUGE_EDITOR;
}
// Which events make the plug-in sound.
constexpr bool playsMidiEvents() {
    return kBehaviour == MIDI_SYNTH || kBehaviour == BOTH_DIALECTS;
}

const clap_host_t* gHost = nullptr;

void say(const char* text) {
    std::fprintf(stderr, "test-clap: %s\n", text);
    std::fflush(stderr);
}

// ---- Descriptors
// ---------------------------------------------------------------------------------------------

const char* kInstrumentFeatures[] = {"instrument", "synthesizer", nullptr};
const char* kEffectFeatures[] = {"audio-effect", nullptr};
const char* kCapitalFeatures[] = {"Instrument", nullptr};

constexpr bool firstIsInstrument() {
    return isInstrumentCase() || kBehaviour == KINDS || kBehaviour == KIND_GAP;
}

// 500 euro signs, 1500 bytes of UTF-8.
const char* longName() {
    static char name[1501] = {};
    for (int i = 0; i < 500; ++i) {
        std::memcpy(name + 3 * i, "\xe2\x82\xac", 3);
    }
    return name;
}

const char* firstName() {
    if (kBehaviour == LONG_NAME) {
        return longName();
    }
    return firstIsInstrument() ? "Test Synth" : "Test Effect";
}

const clap_plugin_descriptor_t kDescriptors[3] = {
    {CLAP_VERSION_INIT, "org.morvanel.test.first", firstName(), "Morvanel Tests", "", "", "", "1.0", "",
     firstIsInstrument() ? kInstrumentFeatures : kEffectFeatures},
    {CLAP_VERSION_INIT, "org.morvanel.test.second", "Second", "Morvanel Tests", "", "", "", "1.0", "", kEffectFeatures},
    {CLAP_VERSION_INIT, "org.morvanel.test.third", "Third", "Morvanel Tests", "", "", "", "1.0", "", kCapitalFeatures},
};

// ---- Sound
// -----------------------------------------------------------------------------------------------------

double gPhase = 0;
double gStep = 0; // 0: silent

void noteOn(int key) {
    gStep = 440.0 * std::pow(2.0, (key - 69) / 12.0) / 48000.0;
}

void handle(const clap_event_header_t* event) {
    if (event->space_id != CLAP_CORE_EVENT_SPACE_ID) {
        return;
    }
    if (!playsMidiEvents() && event->type == CLAP_EVENT_NOTE_ON) {
        noteOn(reinterpret_cast<const clap_event_note_t*>(event)->key);
    } else if (!playsMidiEvents() && event->type == CLAP_EVENT_NOTE_OFF) {
        gStep = 0;
    } else if (playsMidiEvents() && event->type == CLAP_EVENT_MIDI) {
        const auto* midi = reinterpret_cast<const clap_event_midi_t*>(event);
        if ((midi->data[0] & 0xF0) == 0x90 && midi->data[2] > 0) {
            noteOn(midi->data[1]);
        } else if ((midi->data[0] & 0xF0) == 0x80 || (midi->data[0] & 0xF0) == 0x90) {
            gStep = 0;
        }
    }
}

clap_process_status CLAP_ABI process(const clap_plugin_t*, const clap_process_t* process) {
    if (kBehaviour == STUCK_RENDER) {
        // Waits for a lock that never comes free, where no cancellation of the thread can reach it.
        static int never = 0;
        while (true) {
            ::syscall(SYS_futex, &never, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
        }
    }
    const uint32_t events = process->in_events->size(process->in_events);
    for (uint32_t i = 0; i < events; ++i) {
        handle(process->in_events->get(process->in_events, i));
    }
    for (uint32_t port = 0; port < process->audio_outputs_count; ++port) {
        const clap_audio_buffer_t& buffer = process->audio_outputs[port];
        for (uint32_t frame = 0; frame < process->frames_count; ++frame) {
            const float sample = gStep > 0 ? static_cast<float>(0.5 * std::sin(2 * M_PI * gPhase)) : 0.0f;
            if (port == 0) {
                gPhase += gStep;
            }
            for (uint32_t channel = 0; channel < buffer.channel_count; ++channel) {
                const bool silent = kBehaviour == UNREADABLE_PORT && channel != 1;
                buffer.data32[channel][frame] = silent ? 0.0f : sample;
            }
        }
    }
    return CLAP_PROCESS_CONTINUE;
}

// ---- Ports
// -----------------------------------------------------------------------------------------------------

uint32_t CLAP_ABI audioPortCount(const clap_plugin_t*, bool isInput) {
    return isInput ? 0 : 1;
}

bool CLAP_ABI audioPortGet(const clap_plugin_t*, uint32_t index, bool isInput, clap_audio_port_info_t* info) {
    if (isInput || index != 0 || kBehaviour == UNREADABLE_PORT) {
        return false;
    }
    info->id = 0;
    std::snprintf(info->name, sizeof info->name, "Out");
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = kBehaviour == MONO ? 1 : 2;
    info->port_type = kBehaviour == MONO ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
    info->in_place_pair = CLAP_INVALID_ID;
    return true;
}

const clap_plugin_audio_ports_t kAudioPorts{audioPortCount, audioPortGet};

uint32_t CLAP_ABI notePortCount(const clap_plugin_t*, bool isInput) {
    return isInput ? 1 : 0;
}

bool CLAP_ABI notePortGet(const clap_plugin_t*, uint32_t index, bool isInput, clap_note_port_info_t* info) {
    if (!isInput || index != 0) {
        return false;
    }
    info->id = 0;
    info->supported_dialects = kBehaviour == MIDI_SYNTH      ? CLAP_NOTE_DIALECT_MIDI
                               : kBehaviour == BOTH_DIALECTS ? CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI
                                                             : CLAP_NOTE_DIALECT_CLAP;
    info->preferred_dialect = kBehaviour == MIDI_SYNTH ? CLAP_NOTE_DIALECT_MIDI : CLAP_NOTE_DIALECT_CLAP;
    std::snprintf(info->name, sizeof info->name, "Notes");
    return true;
}

const clap_plugin_note_ports_t kNotePorts{notePortCount, notePortGet};

// ---- Editor: a plain X11 child window
// ------------------------------------------------------------------------

Display* gDisplay = nullptr;
Window gParent = 0;
Window gWindow = 0;
clap_id gTimer = CLAP_INVALID_ID;
clap_id gSizeTimer = CLAP_INVALID_ID;
int gSizeStep = 0;
int gPipe[2] = {-1, -1};

template <typename Extension>
const Extension* hostExtension(const char* id) {
    return static_cast<const Extension*>(gHost->get_extension(gHost, id));
}

bool CLAP_ABI guiSupported(const clap_plugin_t*, const char* api, bool floating) {
    return !floating && std::strcmp(api, CLAP_WINDOW_API_X11) == 0;
}

bool CLAP_ABI guiPreferred(const clap_plugin_t*, const char** api, bool* floating) {
    *api = CLAP_WINDOW_API_X11;
    *floating = false;
    return true;
}

bool CLAP_ABI guiCreate(const clap_plugin_t*, const char* api, bool floating) {
    if (kBehaviour == GUI_CREATE_FAILS || floating || std::strcmp(api, CLAP_WINDOW_API_X11) != 0) {
        return false;
    }
    if (kBehaviour == HUGE_EDITOR) {
        // The size of the view it sits in is looked at once the window is up.
        const auto* timers = hostExtension<clap_host_timer_support_t>(CLAP_EXT_TIMER_SUPPORT);
        if (!timers || !timers->register_timer(gHost, 200, &gSizeTimer)) {
            say("no timer support");
            ::_exit(3);
        }
    }
    if (kBehaviour == CALLBACKS) {
        // The chain: timer → write to a pipe → descriptor watch → request_callback → on_main_thread.
        const auto* timers = hostExtension<clap_host_timer_support_t>(CLAP_EXT_TIMER_SUPPORT);
        if (!timers || !timers->register_timer(gHost, 10, &gTimer) || ::pipe(gPipe) != 0) {
            say("no timer support");
            ::_exit(3);
        }
    }
    return true;
}

void CLAP_ABI guiDestroy(const clap_plugin_t*) {}

bool CLAP_ABI guiSetScale(const clap_plugin_t*, double) {
    return false;
}

bool CLAP_ABI guiGetSize(const clap_plugin_t*, uint32_t* width, uint32_t* height) {
    if (kBehaviour == GUI_NO_SIZE) {
        return false;
    }
    if (kBehaviour == HUGE_EDITOR) {
        *width = 100000;
        *height = 100000;
        return true;
    }
    *width = 320;
    *height = 180;
    return true;
}

bool CLAP_ABI guiCanResize(const clap_plugin_t*) {
    return false;
}

bool CLAP_ABI guiResizeHints(const clap_plugin_t*, clap_gui_resize_hints_t*) {
    return false;
}

bool CLAP_ABI guiAdjustSize(const clap_plugin_t*, uint32_t*, uint32_t*) {
    return false;
}

bool CLAP_ABI guiSetSize(const clap_plugin_t*, uint32_t, uint32_t) {
    return false;
}

int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

void drainDisplay() {
    while (gDisplay && XPending(gDisplay) > 0) {
        XEvent event;
        XNextEvent(gDisplay, &event);
    }
}

bool CLAP_ABI guiSetParent(const clap_plugin_t*, const clap_window_t* window) {
    if (kBehaviour == GUI_PARENT_FAILS || std::strcmp(window->api, CLAP_WINDOW_API_X11) != 0 || window->x11 == 0) {
        return false;
    }
    XSetErrorHandler(ignoreErrors);
    gDisplay = XOpenDisplay(nullptr);
    if (!gDisplay) {
        return false;
    }
    gParent = window->x11;
    gWindow = XCreateSimpleWindow(gDisplay, window->x11, 0, 0, 320, 180, 0, 0, 0x336699);
    XSelectInput(gDisplay, gWindow, ExposureMask);
    XMapWindow(gDisplay, gWindow);
    XFlush(gDisplay);
    // The connection's events are read on the host's loop.
    if (const auto* descriptors = hostExtension<clap_host_posix_fd_support_t>(CLAP_EXT_POSIX_FD_SUPPORT)) {
        descriptors->register_fd(gHost, ConnectionNumber(gDisplay), CLAP_POSIX_FD_READ);
    }
    return true;
}

bool CLAP_ABI guiSetTransient(const clap_plugin_t*, const clap_window_t*) {
    return false;
}

void CLAP_ABI guiSuggestTitle(const clap_plugin_t*, const char*) {}

bool CLAP_ABI guiShow(const clap_plugin_t*) {
    return true;
}

bool CLAP_ABI guiHide(const clap_plugin_t*) {
    return true;
}

const clap_plugin_gui_t kGui{guiSupported, guiPreferred,    guiCreate,       guiDestroy,    guiSetScale,
                             guiGetSize,   guiCanResize,    guiResizeHints,  guiAdjustSize, guiSetSize,
                             guiSetParent, guiSetTransient, guiSuggestTitle, guiShow,       guiHide};

// Prints the size of the host's view the editor sits in, as the X server has it.
void sayParentSize() {
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    char text[64] = "size unknown";
    if (gDisplay && XGetGeometry(gDisplay, gParent, &root, &x, &y, &width, &height, &border, &depth)) {
        std::snprintf(text, sizeof text, "size %ux%u", width, height);
    }
    say(text);
}

void CLAP_ABI onTimer(const clap_plugin_t*, clap_id id) {
    if (kBehaviour == HUGE_EDITOR && id == gSizeTimer) {
        sayParentSize();
        if (gSizeStep++ == 0) {
            const auto* gui = hostExtension<clap_host_gui_t>(CLAP_EXT_GUI);
            say(gui->request_resize(gHost, 200000, 200000) ? "resize answered" : "resize refused");
        } else {
            ::_exit(42);
        }
        return;
    }
    if (kBehaviour != CALLBACKS) {
        return;
    }
    const auto* gui = hostExtension<clap_host_gui_t>(CLAP_EXT_GUI);
    if (id == gSizeTimer) {
        // Each step looks at the size the previous request left, once the host's loop has run.
        sayParentSize();
        if (gSizeStep++ == 0) {
            say(gui->request_resize(gHost, 400, 250) ? "resize answered" : "resize refused");
        } else {
            ::_exit(42);
        }
        return;
    }
    if (id != gTimer) {
        return;
    }
    say("timer");
    hostExtension<clap_host_timer_support_t>(CLAP_EXT_TIMER_SUPPORT)->unregister_timer(gHost, gTimer);
    const auto* descriptors = hostExtension<clap_host_posix_fd_support_t>(CLAP_EXT_POSIX_FD_SUPPORT);
    if (!descriptors || !descriptors->register_fd(gHost, gPipe[0], CLAP_POSIX_FD_READ)) {
        say("no descriptor support");
        ::_exit(4);
    }
    [[maybe_unused]] const auto written = ::write(gPipe[1], "x", 1);
}

const clap_plugin_timer_support_t kTimers{onTimer};

void CLAP_ABI onFd(const clap_plugin_t*, int fd, clap_posix_fd_flags_t flags) {
    if (gDisplay && fd == ConnectionNumber(gDisplay)) {
        drainDisplay();
        return;
    }
    if (kBehaviour != CALLBACKS || fd != gPipe[0] || !(flags & CLAP_POSIX_FD_READ)) {
        return;
    }
    char byte = 0;
    [[maybe_unused]] const auto got = ::read(gPipe[0], &byte, 1);
    say("descriptor");
    hostExtension<clap_host_posix_fd_support_t>(CLAP_EXT_POSIX_FD_SUPPORT)->unregister_fd(gHost, gPipe[0]);
    gHost->request_callback(gHost);
}

const clap_plugin_posix_fd_support_t kDescriptorsSupport{onFd};

void CLAP_ABI onMainThread(const clap_plugin_t*) {
    if (kBehaviour != CALLBACKS) {
        return;
    }
    say("main thread");
    // A request for 0 × 300 is answered and changes nothing; the size is looked at on a timer.
    const auto* gui = hostExtension<clap_host_gui_t>(CLAP_EXT_GUI);
    say(gui->request_resize(gHost, 0, 300) ? "resize answered" : "resize refused");
    hostExtension<clap_host_timer_support_t>(CLAP_EXT_TIMER_SUPPORT)->register_timer(gHost, 200, &gSizeTimer);
}

// ---- Plug-in
// ---------------------------------------------------------------------------------------------------

bool CLAP_ABI pluginInit(const clap_plugin_t*) {
    return kBehaviour != PLUGIN_INIT_FAILS;
}

void CLAP_ABI pluginDestroy(const clap_plugin_t*) {}

bool CLAP_ABI pluginActivate(const clap_plugin_t*, double rate, uint32_t minimum, uint32_t maximum) {
    return kBehaviour != ACTIVATE_FAILS && rate == 48000.0 && minimum == 32 && maximum == 1024;
}

void CLAP_ABI pluginDeactivate(const clap_plugin_t*) {}

bool CLAP_ABI pluginStart(const clap_plugin_t*) {
    return true;
}

void CLAP_ABI pluginStop(const clap_plugin_t*) {}

void CLAP_ABI pluginReset(const clap_plugin_t*) {}

const void* CLAP_ABI pluginExtension(const clap_plugin_t*, const char* id) {
    if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0 && kBehaviour != NO_AUDIO_PORTS) {
        return &kAudioPorts;
    }
    if (std::strcmp(id, CLAP_EXT_NOTE_PORTS) == 0 && isInstrumentCase()) {
        return &kNotePorts;
    }
    if (std::strcmp(id, CLAP_EXT_GUI) == 0 && hasEditor()) {
        return &kGui;
    }
    if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) {
        return &kTimers;
    }
    if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) {
        return &kDescriptorsSupport;
    }
    return nullptr;
}

const clap_plugin_t kPlugin{&kDescriptors[0], nullptr,    pluginInit,  pluginDestroy, pluginActivate,  pluginDeactivate,
                            pluginStart,      pluginStop, pluginReset, process,       pluginExtension, onMainThread};

// ---- Factory and entry
// -----------------------------------------------------------------------------------------

uint32_t CLAP_ABI pluginCount(const clap_plugin_factory_t*) {
    switch (kBehaviour) {
    case NO_PLUGINS: return 0;
    case KINDS: return 3;
    case KIND_GAP: return 2;
    default: return 1;
    }
}

const clap_plugin_descriptor_t* CLAP_ABI pluginDescriptor(const clap_plugin_factory_t*, uint32_t index) {
    if (kBehaviour == NO_DESCRIPTOR || (kBehaviour == KIND_GAP && index == 1) || index >= pluginCount(nullptr)) {
        return nullptr;
    }
    return &kDescriptors[index];
}

const clap_plugin_t* CLAP_ABI createPlugin(const clap_plugin_factory_t*, const clap_host_t* host, const char* id) {
    if (kBehaviour == CREATE_FAILS || !host || std::strcmp(id, kDescriptors[0].id) != 0) {
        return nullptr;
    }
    gHost = host;
    return &kPlugin;
}

const clap_plugin_factory_t kFactory{pluginCount, pluginDescriptor, createPlugin};

bool CLAP_ABI entryInit(const char* path) {
    return kBehaviour != INIT_FAILS && path && *path;
}

void CLAP_ABI entryDeinit() {}

const void* CLAP_ABI entryFactory(const char* id) {
    if (kBehaviour == NO_FACTORY || std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) != 0) {
        return nullptr;
    }
    return &kFactory;
}

} // namespace

// Without an entry point the record is there under another name.
#if PROBE_BEHAVIOUR == NO_ENTRY
#define PROBE_ENTRY_NAME clap_entry_elsewhere
#else
#define PROBE_ENTRY_NAME clap_entry
#endif

extern "C" CLAP_EXPORT const clap_plugin_entry_t PROBE_ENTRY_NAME{
    kBehaviour == VERSION_ZERO ? clap_version_t{0, 26, 0} : clap_version_t CLAP_VERSION_INIT, entryInit, entryDeinit,
    entryFactory};
