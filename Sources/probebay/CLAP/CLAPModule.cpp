// A CLAP module's entry and factory, and its kind query: what every CLAP run does before it creates a plug-in.

#include "CLAP/CLAPModule.h"

#include "Formats.h"
#include "HostText.h"
#include "Module/ModuleBundle.h"
#include "MorvanelCore/Support/ProbeLines.h"
#include "ReportChannel.h"

#include <clap/entry.h>
#include <clap/plugin-features.h>

#include <cstring>

namespace morvanel::probebay {

namespace {

// Bounds on what a module hands over: feature lists and the plug-ins of a kind query.
constexpr std::size_t kMaxFeatures = 1024;
constexpr std::uint32_t kMaxKindPlugins = 4096;

} // namespace

const clap_plugin_factory_t* openCLAPFactory(const std::string& path) {
    ModuleBundle module = loadModuleOrFail(path);
    const auto* entry = static_cast<const clap_plugin_entry_t*>(module.symbol("clap_entry"));
    if (!entry) {
        fail(T("The clap_entry entry point is missing"));
    }
    if (entry->clap_version.major == 0) {
        fail(T("Incompatible CLAP version"));
    }
    if (!entry->init || !entry->init(path.c_str())) {
        fail(T("Module initialization failed"));
    }
    const auto* factory = entry->get_factory
                              ? static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID))
                              : nullptr;
    if (!factory || !factory->get_plugin_count || factory->get_plugin_count(factory) == 0) {
        fail(T("The module contains no plugins"));
    }
    return factory;
}

bool isCLAPInstrument(const clap_plugin_descriptor_t* descriptor) {
    if (!descriptor->features) {
        return false;
    }
    for (std::size_t i = 0; i < kMaxFeatures && descriptor->features[i]; ++i) {
        if (std::strcmp(descriptor->features[i], CLAP_PLUGIN_FEATURE_INSTRUMENT) == 0) {
            return true;
        }
    }
    return false;
}

void reportCLAPKinds(const clap_plugin_factory_t* factory) {
    for (std::uint32_t i = 0; i < kMaxKindPlugins && i < factory->get_plugin_count(factory); ++i) {
        const clap_plugin_descriptor_t* descriptor =
            factory->get_plugin_descriptor ? factory->get_plugin_descriptor(factory, i) : nullptr;
        if (!descriptor) {
            fail(T("The module doesn't describe its plugin"));
        }
        sendLine(ProbeLines::line(ProbeLines::kKind, isCLAPInstrument(descriptor) ? ProbeLines::kInstrumentKind
                                                                                  : ProbeLines::kEffectKind));
    }
    endProcess(0);
}

void reportCLAPKind(const std::string& path) {
    // Main thread.
    reportCLAPKinds(openCLAPFactory(path));
}

} // namespace morvanel::probebay
