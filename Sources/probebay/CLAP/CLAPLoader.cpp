// The CLAP loader: module, entry, factory, one plug-in, its instrument side and its editor. Main thread
// throughout; every failure ends the run through `fail`, every other end is an exit in the editor window or
// the kind report.

#include "CLAP/CLAPHost.h"
#include "CLAP/CLAPInstrument.h"
#include "CLAP/CLAPModule.h"
#include "Formats.h"
#include "HostState.h"
#include "HostText.h"
#include "Module/ModuleBundle.h"
#include "MorvanelCore/Support/ProbeLines.h"
#include "ReportChannel.h"
#include "Strip/InstrumentAudio.h"
#include "Window/EditorHost.h"

#include <clap/entry.h>
#include <clap/ext/gui.h>
#include <clap/plugin-factory.h>
#include <clap/plugin-features.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace morvanel::probebay {

namespace {

// Names are bounded: more than this is cut.
constexpr std::size_t kMaxNameBytes = 1024;

std::string nameOf(const clap_plugin_descriptor_t* descriptor) {
    if (!descriptor->name) {
        return "CLAP";
    }
    // Read one byte past the bound, so that a cut can tell whether it falls inside a character.
    const std::string_view name(descriptor->name, ::strnlen(descriptor->name, kMaxNameBytes + 1));
    return std::string(cutAtCharacter(name, kMaxNameBytes));
}

void openEditor(const clap_plugin_t* plugin, const std::string& name) {
    PROBEBAY_MAIN_THREAD();
    const auto* gui = plugin->get_extension
                          ? static_cast<const clap_plugin_gui_t*>(plugin->get_extension(plugin, CLAP_EXT_GUI))
                          : nullptr;
    if (!gui || !gui->is_api_supported || !gui->is_api_supported(plugin, CLAP_WINDOW_API_X11, false)) {
        reportNoEditor();
        return;
    }
    if (!gui->create || !gui->create(plugin, CLAP_WINDOW_API_X11, false)) {
        fail(T("The interface can't be created"));
    }
    uint32_t width = 0;
    uint32_t height = 0;
    if (gui->get_size) {
        gui->get_size(plugin, &width, &height);
    }
    // The window bounds the view; the line carries the plug-in's own numbers.
    const EditorView view = makeEditorHost(name, width, height);
    clap_window_t window{};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = static_cast<clap_xwnd>(view.windowId);
    if (!gui->set_parent || !gui->set_parent(plugin, &window)) {
        fail(T("The interface doesn't attach to the window"));
    }
    if (gui->show) {
        gui->show(plugin);
    }
    presentEditor(width, height);
}

} // namespace

void openCLAP(const std::string& path) {
    PROBEBAY_MAIN_THREAD();
    const clap_plugin_factory_t* factory = openCLAPFactory(path);
    if (gKindOnly) {
        reportCLAPKinds(factory);
    }

    const clap_plugin_descriptor_t* descriptor =
        factory->get_plugin_descriptor ? factory->get_plugin_descriptor(factory, 0) : nullptr;
    if (!descriptor) {
        fail(T("The module doesn't describe its plugin"));
    }
    const bool instrument = isCLAPInstrument(descriptor);
    if (instrument) {
        declareInstrument();
    }
    const clap_plugin_t* plugin = factory->create_plugin && descriptor->id
                                      ? factory->create_plugin(factory, CLAPHost::record(), descriptor->id)
                                      : nullptr;
    if (!plugin) {
        fail(T("The plugin can't be created"));
    }
    CLAPHost::setPlugin(plugin);
    if (!plugin->init || !plugin->init(plugin)) {
        fail(T("The plugin can't be initialized"));
    }
    const std::string name = nameOf(descriptor);
    reportLoaded(name);

    if (instrument) {
        if (const RenderHook hook = CLAPInstrument::prepare(plugin)) {
            setInstrumentRender(hook);
        }
    }
    openEditor(plugin, name);
}

} // namespace morvanel::probebay
