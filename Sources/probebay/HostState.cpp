#include "HostState.h"

#include <thread>

namespace morvanel::probebay {

bool gCheckOnly = false;
bool gKindOnly = false;
bool gInstrument = false;

namespace {

// Static initialisation runs on the main thread, before any plug-in code.
const std::thread::id gMainThread = std::this_thread::get_id();

} // namespace

bool isMainThread() {
    return std::this_thread::get_id() == gMainThread;
}

} // namespace morvanel::probebay
