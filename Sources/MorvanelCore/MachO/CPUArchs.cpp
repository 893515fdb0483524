#include "MorvanelCore/MachO/CPUArchs.h"

#include <sys/utsname.h>

namespace morvanel {

namespace {
constexpr uint32_t kCPUArchABI64 = 0x01000000;
constexpr uint32_t kCPUArchABI64_32 = 0x02000000;
constexpr uint32_t kCPUTypeX86 = 7;
constexpr uint32_t kCPUTypeARM = 12;
constexpr uint32_t kCPUTypePowerPC = 18;
} // namespace

CPUArch CPUArchs::arch(uint32_t cpuType) {
    switch (cpuType) {
    case kCPUTypeARM | kCPUArchABI64:
    case kCPUTypeARM | kCPUArchABI64_32: return CPUArch::arm64;
    case kCPUTypeX86 | kCPUArchABI64: return CPUArch::x86_64;
    case kCPUTypeX86: return CPUArch::i386;
    case kCPUTypePowerPC:
    case kCPUTypePowerPC | kCPUArchABI64: return CPUArch::powerPC;
    default: return CPUArch::other;
    }
}

CPUArch CPUArchs::machine() {
    // Asked once: the scan reads a signature per plug-in, and the machine does not change under a process.
    static const CPUArch cached = [] {
        struct utsname name {};
        if (::uname(&name) != 0) return CPUArch::x86_64;
        return machine(name.machine);
    }();
    return cached;
}

CPUArch CPUArchs::machine(std::string_view unameMachine) {
    return unameMachine == "aarch64" || unameMachine == "arm64" ? CPUArch::arm64 : CPUArch::x86_64;
}

} // namespace morvanel
