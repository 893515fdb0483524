// The calls the application makes of the removal engine, with their names and the order of their arguments. The
// function is compiled, never run: the build fails when one of these calls changes.

#include "MorvanelCore/Platform/OsascriptRunner.h"
#include "MorvanelCore/Platform/SystemTrash.h"
#include "MorvanelCore/Removal/HistoryStore.h"
#include "MorvanelCore/Removal/UninstallEngine.h"

#include <type_traits>

using namespace morvanel;

namespace {

[[maybe_unused]] void callsOfTheApplication(const std::shared_ptr<SignatureChecker>& signatures) {
    const UninstallPlan plan("Title", std::vector<std::string>{"/Library/Audio/Plug-Ins/VST3/Synth.vst3"});
    UninstallEngine engine(PathContext::live(), std::make_shared<SystemTrash>(),
                           std::make_shared<OsascriptRunner>(true), signatures);
    const UninstallReport report = engine.execute(plan);
    const std::optional<HistoryRecord>& record = report.record;
    const std::vector<OperationFailure>& failures = report.failures;
    (void)failures.front().path, (void)failures.front().message;

    const RestoreReport restored{};
    static_assert(std::is_same_v<decltype(RestoreReport::restored), int64_t>);
    (void)restored.failures;

    const HistoryRecord& r = *record;
    (void)r.id, (void)r.date, (void)r.title;
    const bool whole = r.isFullyRestored();
    const int64_t freed = r.totalSize();
    (void)whole, (void)freed;
    const TrashedItem& item = r.items.front();
    const std::optional<int64_t> reduced = item.reducedSize;
    (void)item.originalPath, (void)item.trashPath, (void)item.sizeBytes, (void)item.restored, (void)reduced;

    const std::vector<HistoryRecord> history = HistoryStore(PathContext::live()).load();
    (void)history;

    try {
        throw PrivilegedError::failed("text");
    } catch (const PrivilegedError& error) {
        const bool cancelled = error == PrivilegedError::cancelled();
        const std::string shown = error.message();
        (void)cancelled, (void)shown;
    }
}

} // namespace
