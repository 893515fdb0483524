#include "VST3/KindReport.h"

#include "MorvanelCore/Support/ProbeLines.h"
#include "ReportChannel.h"

#include <algorithm>

namespace morvanel::probebay::vst3 {

namespace {

// A factory answers a class count; more classes than this are not looked at.
constexpr int32_t kMaxKindClasses = 1024;

} // namespace

void reportKinds(v3_plugin_factory** factory) {
    // Main thread.
    if (auto** factory2 = queryInterface<v3_plugin_factory_2>(factory, v3_plugin_factory_2_iid)) {
        const auto& calls = *table<v3_plugin_factory_cpp>(factory2);
        const int32_t count = std::min(calls.v1.num_classes(factory2), kMaxKindClasses);
        for (int32_t index = 0; index < count; ++index) {
            v3_class_info_2 info{};
            if (calls.v2.get_class_info_2(factory2, index, &info) != kResultOk ||
                fieldText(info.category) != kAudioModuleClass) {
                continue;
            }
            const bool instrument = fieldText(info.sub_categories).find("Instrument") != std::string::npos;
            sendLine(ProbeLines::line(ProbeLines::kKind,
                                      instrument ? ProbeLines::kInstrumentKind : ProbeLines::kEffectKind));
        }
    }
    endProcess(0);
}

} // namespace morvanel::probebay::vst3
