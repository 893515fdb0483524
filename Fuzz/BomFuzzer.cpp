// Bills of materials come from third-party packages: the reader must finish on any bytes, quickly, and give
// either lines or none.

#include "MorvanelCore/Platform/BillOfMaterials.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto listing = morvanel::BillOfMaterials::read({data, size});
    if (!listing.ok() && !listing.lines.empty()) std::abort();
    size_t bytes = 0;
    for (const auto& line : listing.lines) {
        if (line.size() > morvanel::BillOfMaterials::kMaxPathBytes) std::abort();
        bytes += line.size();
    }
    if (bytes > morvanel::BillOfMaterials::kMaxListingBytes) std::abort();
    return 0;
}
