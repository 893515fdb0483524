// The least a kind query must do, as a yardstick for the test host's: load the plug-in file, call its entry, read
// its factory and print one line per class, from the same plug-in headers. No crash handling, no report channel,
// no parent watch. Usage: BareKindLoader vst3|clap|vst2 <file or bundle>
//
// A VST3 bundle is entered at Contents/<machine>-linux/<name>.so, as the host does.

#include "travesty/factory.h"

#include <clap/entry.h>
#include <clap/plugin-factory.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string libraryOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return path;
    utsname names{};
    ::uname(&names);
    std::string name = path.substr(path.rfind('/') + 1);
    name = name.substr(0, name.rfind('.'));
    return path + "/Contents/" + names.machine + "-linux/" + name + ".so";
}

int vst3(void* module) {
    using Entry = bool (*)(void*);
    using GetFactory = void* (*)();
    if (auto entry = reinterpret_cast<Entry>(::dlsym(module, "ModuleEntry")); entry && !entry(module)) return 1;
    auto get = reinterpret_cast<GetFactory>(::dlsym(module, "GetPluginFactory"));
    void* factory = get ? get() : nullptr;
    if (!factory) return 1;
    void* second = nullptr;
    const auto* calls = *static_cast<const v3_funknown* const*>(factory);
    if (calls->query_interface(factory, v3_plugin_factory_2_iid, &second) != V3_OK || !second) return 0;
    const auto* calls2 = *static_cast<const v3_plugin_factory_cpp* const*>(second);
    for (int32_t i = 0; i < calls2->v1.num_classes(second); ++i) {
        v3_class_info_2 info{};
        if (calls2->v2.get_class_info_2(second, i, &info) != V3_OK) continue;
        if (std::strncmp(info.category, "Audio Module Class", sizeof info.category) != 0) continue;
        std::printf("KIND %s\n", std::strstr(info.sub_categories, "Instrument") ? "instrument" : "effect");
    }
    return 0;
}

int clap(void* module, const std::string& path) {
    const auto* entry = static_cast<const clap_plugin_entry_t*>(::dlsym(module, "clap_entry"));
    if (!entry || !entry->init(path.c_str())) return 1;
    const auto* factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (!factory) return 1;
    for (uint32_t i = 0; i < factory->get_plugin_count(factory); ++i) {
        const clap_plugin_descriptor_t* descriptor = factory->get_plugin_descriptor(factory, i);
        bool instrument = false;
        for (const char* const* feature = descriptor->features; feature && *feature; ++feature)
            instrument = instrument || std::strcmp(*feature, "instrument") == 0;
        std::printf("KIND %s\n", instrument ? "instrument" : "effect");
    }
    return 0;
}

intptr_t answer(void*, int32_t opcode, int32_t, intptr_t, void*, float) {
    return opcode == 1 ? 2400 : 0;
}

int vst2(void* module) {
    using Entry = void* (*)(intptr_t(*)(void*, int32_t, int32_t, intptr_t, void*, float));
    auto entry = reinterpret_cast<Entry>(::dlsym(module, "VSTPluginMain"));
    if (!entry) entry = reinterpret_cast<Entry>(::dlsym(module, "main"));
    const void* effect = entry ? entry(answer) : nullptr;
    if (!effect) return 1;
    int32_t flags = 0;
    std::memcpy(&flags, static_cast<const char*>(effect) + 56, sizeof flags);
    std::printf("KIND %s\n", (flags & 0x100) ? "instrument" : "effect");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: BareKindLoader vst3|clap|vst2 <path>\n");
        return 2;
    }
    const std::string format = argv[1];
    const std::string path = argv[2];
    void* module = ::dlopen(libraryOf(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return 1;
    const int status = format == "vst3" ? vst3(module) : format == "clap" ? clap(module, path) : vst2(module);
    std::fflush(stdout);
    ::_exit(status); // like the host: no clean-up of the plug-in
}
