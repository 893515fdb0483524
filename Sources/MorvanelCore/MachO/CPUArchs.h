#pragma once

#include "MorvanelCore/Model/CPUArch.h"

#include <cstdint>
#include <string_view>

namespace morvanel {

/// Where a `CPUArch` comes from: the cpu type of a Mach-O header, or the machine the program runs on.
struct CPUArchs {
    /// The architecture of a Mach-O cpu type (32-bit ARM and every unknown type give `other`).
    static CPUArch arch(uint32_t cpuType);

    /// The processor of this machine, asked of the system on each call: `arm64` on a 64-bit ARM machine,
    /// `x86_64` otherwise.
    static CPUArch machine();

    /// The same from the machine name that `uname` reports ("aarch64" or "arm64" → `arm64`, else `x86_64`), so
    /// callers and tests can take either kind of machine.
    static CPUArch machine(std::string_view unameMachine);
};

} // namespace morvanel
