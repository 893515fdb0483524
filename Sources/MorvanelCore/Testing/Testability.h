#pragma once

#include "MorvanelCore/Model/CPUArch.h"
#include "MorvanelCore/Model/PluginInstance.h"
#include "MorvanelCore/Model/PluginProduct.h"
#include "MorvanelCore/Testing/ProbeStore.h"

#include <optional>
#include <string>

namespace morvanel {

// Whether the test host can load a plug-in file on a machine, and if not, the sentence that says why. The machine
// is compared with `arm64` only: anything else counts as an Intel machine. Where the system cannot translate Intel
// code (`MachineTranslation`), an Intel-only file does not run on an arm64 machine and nothing is retried
// translated; and a file without code that the host can load on this system (`PluginInstance::loadableHere`)
// cannot run at all.

/// Why `instance` cannot be tested (interactively or by a check) on `machine`; none when it can. The format's rule
/// comes first, then `runRefusal`.
std::optional<std::string> probeRefusal(const PluginInstance& instance, CPUArch machine);

/// Why `instance` cannot run at all on `machine` (its first blocking issue, or its architecture), whatever its
/// format; none when it can.
std::optional<std::string> runRefusal(const PluginInstance& instance, CPUArch machine);

/// Whether a failed native test of `instance` may be repeated translated: a universal file on an `arm64` machine.
bool canRetryWithRosetta(const PluginInstance& instance, CPUArch machine);

/// The file of `product` whose kind query should decide the product's kind, given the stored kind answers
/// `tried`; none unless the product's kinds are exactly {unknown}. A universal or native file is preferred.
std::optional<PluginInstance> copyToRecognize(const PluginProduct& product, const ProbeStore::Results& tried,
                                              CPUArch machine);

} // namespace morvanel
