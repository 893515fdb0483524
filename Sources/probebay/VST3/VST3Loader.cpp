// Loading a VST3 module: its factory, the first audio class, the component and its controller, the editor.
// Main thread. Every failure ends the run through `fail`; nothing is released at the end.

#include "Formats.h"
#include "HostState.h"
#include "HostText.h"
#include "Module/ModuleBundle.h"
#include "ReportChannel.h"
#include "Strip/InstrumentAudio.h"
#include "VST3/HostObjects.h"
#include "VST3/Instrument.h"
#include "VST3/Interfaces.h"
#include "VST3/KindReport.h"
#include "VST3/VST3Module.h"
#include "Window/EditorHost.h"

#include <algorithm>
#include <optional>

namespace morvanel::probebay {

namespace {

using namespace vst3;

// A factory answers a class count; more classes than this are not looked at.
constexpr int32_t kMaxClasses = 1024;

struct AudioClass {
    int32_t index = 0;
    v3_class_info info{};
};

// The first class whose category is exactly the audio module category.
std::optional<AudioClass> firstAudioClass(v3_plugin_factory** factory) {
    const auto& calls = table<v3_plugin_factory_cpp>(factory)->v1;
    const int32_t count = std::min(calls.num_classes(factory), kMaxClasses);
    for (int32_t index = 0; index < count; ++index) {
        v3_class_info info{};
        if (calls.get_class_info(factory, index, &info) == kResultOk && fieldText(info.category) == kAudioModuleClass) {
            return AudioClass{index, info};
        }
    }
    return std::nullopt;
}

bool declaresInstrument(v3_plugin_factory** factory, int32_t index) {
    auto** factory2 = queryInterface<v3_plugin_factory_2>(factory, v3_plugin_factory_2_iid);
    if (!factory2) {
        return false;
    }
    v3_class_info_2 info{};
    const bool instrument =
        table<v3_plugin_factory_cpp>(factory2)->v2.get_class_info_2(factory2, index, &info) == kResultOk &&
        fieldText(info.sub_categories).find("Instrument") != std::string::npos;
    release(factory2);
    return instrument;
}

// The component's edit controller: the component itself, or a separate instance of its controller class,
// initialised with the host. None when it has neither.
v3_edit_controller** findController(v3_plugin_factory** factory, v3_component** component) {
    if (auto** own = queryInterface<v3_edit_controller>(component, v3_edit_controller_iid)) {
        return own;
    }
    v3_tuid controllerClass{};
    if (table<v3_component_cpp>(component)->comp.get_controller_class_id(component, controllerClass) != kResultOk) {
        return nullptr;
    }
    void* created = nullptr;
    if (table<v3_plugin_factory_cpp>(factory)->v1.create_instance(factory, controllerClass, v3_edit_controller_iid,
                                                                  &created) != kResultOk ||
        !created) {
        return nullptr;
    }
    auto** controller = static_cast<v3_edit_controller**>(created);
    if (table<v3_edit_controller_cpp>(controller)->base.initialize(controller, hostApplication()) != kResultOk) {
        fail(T("The controller can't be initialized"));
    }
    return controller;
}

void connect(v3_component** component, v3_edit_controller** controller) {
    auto** componentPoint = queryInterface<v3_connection_point>(component, v3_connection_point_iid);
    auto** controllerPoint = queryInterface<v3_connection_point>(controller, v3_connection_point_iid);
    if (componentPoint && controllerPoint) {
        table<v3_connection_point_cpp>(componentPoint)->point.connect(componentPoint, controllerPoint);
        table<v3_connection_point_cpp>(controllerPoint)->point.connect(controllerPoint, componentPoint);
    }
}

// Ends in `presentEditor` or `reportNoEditor`, or in `fail`.
void openEditor(v3_edit_controller** controller, const std::string& name) {
    auto** view = table<v3_edit_controller_cpp>(controller)->ctrl.create_view(controller, "editor");
    if (!view) {
        reportNoEditor();
        return;
    }
    const auto& calls = table<v3_plugin_view_cpp>(view)->view;
    if (calls.is_platform_type_supported(view, kPlatformType) != kResultOk) {
        fail(T("The interface doesn't support macOS"));
    }
    v3_view_rect rect{};
    calls.get_size(view, &rect); // a rectangle of zeros stays when the view gives none
    // In 64 bits: the difference of two 32-bit sides may not fit 32 bits. The line carries it as it is.
    const std::int64_t width = std::int64_t{rect.right} - rect.left;
    const std::int64_t height = std::int64_t{rect.bottom} - rect.top;
    const EditorView host = makeEditorHost(name, width, height);
    calls.set_frame(view, plugFrame());
    if (calls.attached(view, reinterpret_cast<void*>(static_cast<uintptr_t>(host.windowId)), kPlatformType) !=
        kResultOk) {
        fail(T("The interface doesn't attach to the window"));
    }
    presentEditor(width, height);
}

} // namespace

void openVST3(const std::string& path) {
    // Main thread.
    auto** factory = openFactory(path);
    if (gKindOnly) {
        reportKinds(factory);
    }

    const auto audioClass = firstAudioClass(factory);
    if (!audioClass) {
        fail(T("The module contains no audio plugins"));
    }
    if (declaresInstrument(factory, audioClass->index)) {
        declareInstrument();
    }
    void* created = nullptr;
    if (table<v3_plugin_factory_cpp>(factory)->v1.create_instance(factory, audioClass->info.class_id, v3_component_iid,
                                                                  &created) != kResultOk ||
        !created) {
        fail(T("The plugin can't be created"));
    }
    auto** component = static_cast<v3_component**>(created);
    if (table<v3_component_cpp>(component)->base.initialize(component, hostApplication()) != kResultOk) {
        fail(T("The plugin can't be initialized"));
    }
    const std::string name = fieldText(audioClass->info.name);
    reportLoaded(name);
    if (gInstrument) {
        prepareInstrument(component);
    }

    auto** controller = findController(factory, component);
    if (!controller) {
        reportNoEditor();
        return;
    }
    table<v3_edit_controller_cpp>(controller)->ctrl.set_component_handler(controller, componentHandler());
    connect(component, controller);
    if (instrumentProcessor()) {
        mapMidiControllers(controller);
    }
    openEditor(controller, name);
}

} // namespace morvanel::probebay
