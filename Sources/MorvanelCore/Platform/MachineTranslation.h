#pragma once

#include "MorvanelCore/Model/CPUArch.h"

namespace morvanel {

/// Whether this system runs Intel code on an arm64 machine by translation: a Mac with Apple silicon does, through
/// "/usr/bin/arch -x86_64" (Rosetta). Linux has no such layer (its `arch` takes no options), so there an Intel-only
/// plug-in cannot run on an arm64 machine and no test is ever repeated translated.
struct MachineTranslation {
    /// Whether `machine` translates Intel code on this system: an `arm64` machine of a platform that has it.
    static bool available(CPUArch machine);

    /// While one lives, `available` answers as on a Mac: the tests of the translated launches run on any system.
    class Simulated {
    public:
        Simulated();
        ~Simulated();
        Simulated(const Simulated&) = delete;
        Simulated& operator=(const Simulated&) = delete;
    };
};

} // namespace morvanel
