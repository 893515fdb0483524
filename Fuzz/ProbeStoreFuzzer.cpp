// Decodes arbitrary bytes as a result store; a store that decodes must encode and decode to the same results.
#include "MorvanelCore/Testing/ProbeStore.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto results = morvanel::ProbeStore::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!results) return 0;
    // Dates read back in whole seconds, which is what they were read from.
    const auto again = morvanel::ProbeStore::decode(morvanel::ProbeStore::encode(*results));
    if (!again || *again != *results) std::abort();
    return 0;
}
