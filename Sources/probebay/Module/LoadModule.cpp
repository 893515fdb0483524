#include "Host.h"
#include "Module/ModuleBundle.h"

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
    return *bundle;
}

} // namespace morvanel::probebay
