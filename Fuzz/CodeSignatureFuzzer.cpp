// Feeds arbitrary bytes, as a whole executable image, to the code-signing reader for either kind of machine: it
// must return without fault, and give a failure reason whenever the answer is unknown.
#include "MorvanelCore/Platform/CodeSigning.h"

#include <cstdlib>

using namespace morvanel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (CPUArch machine : {CPUArch::arm64, CPUArch::x86_64}) {
        const auto info = CodeSigning::read(std::span<const uint8_t>(data, size), machine);
        if (info.kind == SignatureKind::unknown && info.failure.empty()) std::abort();
        if (info.kind == SignatureKind::developerID && info.certificateCount == 0) std::abort();
    }
    return 0;
}
