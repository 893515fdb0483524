// Feeds arbitrary bytes to the property list reader and the module information reader: both must return
// without fault. A list that passes the nesting checks parses into values that respect the same caps.
#include "MorvanelCore/Catalogue/ModuleInfo.h"
#include "MorvanelCore/Platform/InfoPlist.h"

#include <cstdlib>
#include <string_view>

using namespace morvanel;

namespace {

int depthOf(const PlistValue& value) {
    int deepest = 0;
    for (const auto& item : value.array) deepest = std::max(deepest, depthOf(item));
    for (const auto& [key, item] : value.dictionary) deepest = std::max(deepest, depthOf(item));
    return deepest + 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const auto value = InfoPlist::parse(bytes)) {
        if (depthOf(*value) > InfoPlist::kMaxDepth + 1) std::abort();
        (void)value->stringValue("CFBundleIdentifier");
    }
    const ModuleInfo info = ModuleInfo::fromText(bytes);
    if (info.name && info.name->empty()) std::abort();
    return 0;
}
