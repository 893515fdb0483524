#include "HostText.h"
#include "Module/ModuleBundle.h"
#include "ReportChannel.h"

#include <cstdlib>

namespace morvanel::probebay {

ModuleBundle loadModuleOrFail(const std::string& path) {
    auto bundle = ModuleBundle::open(path);
    if (!bundle) {
        fail(T("The bundle doesn't open"));
    }
    std::string error;
    if (!bundle->load(error)) {
        fail(T("The library doesn't load: %@", error));
    }
    // An exit() from here on (the plug-in's own, or a library that gives up) ends at once with its status: the
    // exit handlers the plug-in registered while it loaded (its static objects' destructors) never run.
    ::on_exit([](int status, void*) { endProcess(status); }, nullptr);
    return *bundle;
}

} // namespace morvanel::probebay
