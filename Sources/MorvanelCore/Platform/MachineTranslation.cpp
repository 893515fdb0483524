#include "MorvanelCore/Platform/MachineTranslation.h"

#include <atomic>

namespace morvanel {

namespace {

#if defined(__APPLE__)
constexpr bool kPlatformTranslates = true;
#else
constexpr bool kPlatformTranslates = false;
#endif

// Written by the tests' main thread as a `Simulated` comes and goes; read by any thread that plans a test.
std::atomic<int> simulations{0};

} // namespace

bool MachineTranslation::available(CPUArch machine) {
    return machine == CPUArch::arm64 && (kPlatformTranslates || simulations.load() > 0);
}

MachineTranslation::Simulated::Simulated() {
    simulations.fetch_add(1);
}

MachineTranslation::Simulated::~Simulated() {
    simulations.fetch_sub(1);
}

} // namespace morvanel
