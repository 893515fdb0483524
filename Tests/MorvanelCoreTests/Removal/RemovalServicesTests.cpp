// The calls the application makes of the removal engine, with their names and the order of their arguments. The
// function is compiled, never run: the build fails when one of these calls changes.

#include "MorvanelCore/Platform/OsascriptRunner.h"
#include "MorvanelCore/Platform/SystemTrash.h"
#include "MorvanelCore/Removal/AAXLeftovers.h"
#include "MorvanelCore/Removal/ArmReduction.h"
#include "MorvanelCore/Removal/ArmThinner.h"
#include "MorvanelCore/Removal/FormatCleanup.h"
#include "MorvanelCore/Removal/HistoryStore.h"
#include "MorvanelCore/Removal/RelatedFinder.h"
#include "MorvanelCore/Removal/UninstallEngine.h"

#include <type_traits>

using namespace morvanel;

namespace {

// Nothing calls it, hence the attribute that silences the warning. The body takes front() of lists
// that would be empty and dereferences records unchecked, which is acceptable solely because it is
// compiled and not run; do not call it from a test.
[[maybe_unused]] void callsOfTheApplication(const std::shared_ptr<SignatureChecker>& signatures) {
    const UninstallPlan plan("Title", std::vector<std::string>{"/Library/Audio/Plug-Ins/VST3/Synth.vst3"});
    // Pins the order context, Trash, runner, signature checker. The runner is built with true
    // here, whereas the engine tests build theirs with false to run scripts through a plain shell.
    UninstallEngine engine(PathContext::live(), std::make_shared<SystemTrash>(),
                           std::make_shared<OsascriptRunner>(true), signatures);
    const UninstallReport report = engine.execute(plan);
    const std::optional<HistoryRecord>& record = report.record;
    const std::vector<OperationFailure>& failures = report.failures;
    (void)failures.front().path, (void)failures.front().message;

    const RestoreReport restored{};
    // Any other arithmetic type would convert silently to int64_t where it is used, so the
    // member's exact type is asserted instead.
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

    // The Intel-part removal and the restore of a record, whole or of some of its items.
    const UninstallReport thinned =
        engine.reduce("Title", plan.paths, [](int64_t index, const std::string& name) { (void)index, (void)name; });
    // A set of original paths restores just those items of the record, while std::nullopt in the
    // next call stands for the whole record. Both must stay acceptable as the same second
    // argument.
    const RestoreReport back = engine.restore(*thinned.record, std::set<std::string>{item.originalPath});
    const RestoreReport all = engine.restore(r, std::nullopt);
    (void)back.restored, (void)all.failures;

    // The related files of the products to uninstall.
    const std::vector<PluginProduct> library;
    const RelatedResult related = RelatedFinder(PathContext::live(), ReceiptIndex{}, library).find(library);
    const RelatedItem& found = related.items.front();
    (void)found.path, (void)found.kind, (void)found.confidence, (void)found.reasons, (void)found.sharedWith;
    (void)found.mayHoldUserData, (void)found.sizeBytes, (void)found.needsAdmin, (void)found.isSelectedByDefault();
    (void)related.keptSharedFiles, (void)related.keptSharedWith, (void)related.unreadableLocations;
    (void)label(RelatedKind::service), (void)label(Confidence::likely);

    // The format cleanup's rules and verdicts.
    const ProbeStore::Results tests;
    for (const PluginFormat format : FormatCleanup::interchangeable) (void)FormatCleanup::standalone(library, format);
    const std::vector<PluginProduct> eligible = FormatCleanup::eligible(library);
    // The results of the three candidate searches go into one variable, so the build also fails if
    // one of them starts to return another type.
    std::vector<CleanupCandidate> candidates =
        FormatCleanup::candidates(eligible, FormatCleanup::Keeping{{PluginFormat::vst3}}, tests);
    // The wrapper type tells the formats to remove from the formats to keep; the two calls differ
    // in nothing else but the list of products and the formats.
    candidates = FormatCleanup::candidates(library, FormatCleanup::Removing{{PluginFormat::vst2}}, tests);
    candidates = FormatCleanup::foreignCandidates(library, CPUArch::arm64, tests);
    const CleanupCandidate& candidate = candidates.front();
    (void)candidate.product, (void)candidate.kept, (void)candidate.removed, (void)candidate.failedKept;
    (void)candidate.isSelectable(), (void)candidate.isSelectedByDefault(), (void)candidate.removedSize();
    (void)candidate.lostFormats(), (void)candidate.nextTest(tests, CPUArch::arm64);
    // Checks that the verdict is a data member of the nested type; a member function of that name
    // would not pass.
    static_assert(std::is_same_v<decltype(CleanupCandidate::verdict), CleanupCandidate::Verdict>);

    // The Intel parts and the AAX leftovers.
    const std::vector<ArmReduction> reductions = ArmReductions::candidates(library, tests, CPUArch::arm64);
    (void)reductions.front().product, (void)reductions.front().instance;
    static_assert(std::is_same_v<decltype(ArmReduction::verdict), ArmReduction::Verdict>);
    const int64_t intel = ArmThinner::intelBytes(reductions.front().instance.path);
    (void)intel;
    const std::vector<AAXLeftover> leftovers = AAXLeftovers::find(library, PathContext::live());
    const AAXLeftover& leftover = leftovers.front();
    (void)leftover.path, (void)leftover.sizeBytes, (void)leftover.neededBy, (void)leftover.name();
    (void)(leftover.kind.is == AAXLeftover::Kind::Case::link), (void)leftover.kind.target;

    // Covers the error's whole use: failed() gives something that can be thrown, it is caught by
    // reference, it compares with cancelled(), and its message converts to a string.
    try {
        throw PrivilegedError::failed("text");
    } catch (const PrivilegedError& error) {
        const bool cancelled = error == PrivilegedError::cancelled();
        const std::string shown = error.message();
        (void)cancelled, (void)shown;
    }
}

} // namespace
