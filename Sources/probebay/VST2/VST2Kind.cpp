#include "Formats.h"
#include "HostText.h"
#include "Module/ModuleBundle.h"
#include "MorvanelCore/Support/ProbeLines.h"
#include "ReportChannel.h"

#include <cstdint>
#include <cstring>

namespace morvanel::probebay {

namespace {

// The few parts of the VST2 interface the kind query touches, as laid out in a 64-bit process.
constexpr std::uint32_t kEffectMagic = 0x56737450; // 'VstP'
constexpr std::size_t kMagicOffset = 0;
constexpr std::size_t kFlagsOffset = 56;
constexpr std::uint32_t kFlagIsSynth = 0x100;
constexpr std::int32_t kOpcodeVersion = 1;
constexpr std::intptr_t kHostVersion = 2400;

using HostCallback = std::intptr_t (*)(void* effect, std::int32_t opcode, std::int32_t index, std::intptr_t value,
                                       void* pointer, float option);
using EntryPoint = void* (*)(HostCallback);

// Main thread, called by the plug-in from its entry point: answers the version query and nothing else.
std::intptr_t answer(void*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float) {
    return opcode == kOpcodeVersion ? kHostVersion : 0;
}

std::uint32_t field(const void* record, std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, static_cast<const char*>(record) + offset, sizeof value);
    return value;
}

} // namespace

void reportVST2Kind(const std::string& path) {
    // Main thread. The plug-in's dispatcher is never called: no open, no close.
    const ModuleBundle module = loadModuleOrFail(path);
    void* entry = module.symbol("VSTPluginMain");
    if (!entry) {
        entry = module.symbol("main"); // the older name that Linux VST2 plug-ins export
    }
    if (!entry) {
        entry = module.symbol("main_macho");
    }
    if (!entry) {
        fail(T("The plugin can't be created"));
    }
    const void* record = reinterpret_cast<EntryPoint>(entry)(answer);
    if (!record || field(record, kMagicOffset) != kEffectMagic) {
        fail(T("The plugin can't be created"));
    }
    const bool instrument = (field(record, kFlagsOffset) & kFlagIsSynth) != 0;
    sendLine(ProbeLines::line(ProbeLines::kKind, instrument ? ProbeLines::kInstrumentKind : ProbeLines::kEffectKind));
    endProcess(0);
}

} // namespace morvanel::probebay
