#include "VST3/VST3Module.h"

#include "Formats.h"
#include "HostText.h"
#include "Module/ModuleBundle.h"
#include "ReportChannel.h"
#include "VST3/KindReport.h"

namespace morvanel::probebay {

namespace vst3 {

namespace {

// The module entry points on Linux.
using ModuleEntry = bool (*)(void*);
using GetPluginFactory = void* (*)();

} // namespace

v3_plugin_factory** openFactory(const std::string& path) {
    ModuleBundle bundle = loadModuleOrFail(path);
    if (auto entry = reinterpret_cast<ModuleEntry>(bundle.symbol("ModuleEntry"))) {
        if (!entry(bundle.handle())) {
            fail(T("Module initialization failed"));
        }
    }
    auto getFactory = reinterpret_cast<GetPluginFactory>(bundle.symbol("GetPluginFactory"));
    if (!getFactory) {
        fail(T("The GetPluginFactory entry point is missing"));
    }
    auto** factory = static_cast<v3_plugin_factory**>(getFactory());
    if (!factory) {
        fail(T("The module doesn't return its factory"));
    }
    return factory;
}

} // namespace vst3

void reportVST3Kind(const std::string& path) {
    // Main thread.
    vst3::reportKinds(vst3::openFactory(path));
}

} // namespace morvanel::probebay
