// The update manifest as the server sends it (latest.json): decoding must return without fault; a decoded
// manifest comes back the same from its own encoding, and its signed message, signature check and version
// comparisons run without fault.
#include "MorvanelCore/Update/UpdateManifest.h"
#include "MorvanelCore/Update/UpdateSignature.h"
#include "MorvanelCore/Update/VersionNumber.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace morvanel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    const auto manifest = UpdateManifest::decode(std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (!manifest) {
        if (error.empty()) std::abort();
        return 0;
    }
    const auto again = UpdateManifest::decode(manifest->encode());
    if (!again || *again != *manifest) std::abort();
    static const std::vector<uint8_t> key = UpdateSignature::publicKey(std::vector<uint8_t>(32, 7));
    (void)UpdateSignature::message(*manifest);
    (void)UpdateSignature::verify(*manifest, key);
    (void)VersionNumber::systemSatisfies(manifest->minimumSystem, SystemVersion{14, 2, 1});
    (void)VersionNumber::compare(manifest->version, manifest->minimumSystem);
    return 0;
}
