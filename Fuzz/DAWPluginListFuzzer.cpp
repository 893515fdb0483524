// Reads arbitrary bytes as a DAW plug-in list: never crashes or hangs, and every entry has a kind.
#include "MorvanelCore/Catalogue/DAWPluginList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto kinds = morvanel::DAWPluginList::read(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& [key, set] : kinds)
        if (set.empty()) std::abort();
    return 0;
}
