// The history file's decoder (history.json, which anyone who edits the file can shape): it must return without
// fault, and what it decodes must come back the same from its own encoding.
#include "MorvanelCore/Removal/HistoryStore.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace morvanel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto records = HistoryStore::decode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!records) return 0;
    const auto again = HistoryStore::decode(HistoryStore::encode(*records));
    if (!again || *again != *records) std::abort();
    for (const HistoryRecord& record : *records) {
        (void)record.totalSize();
        (void)record.isFullyRestored();
    }
    return 0;
}
