#pragma once

#include "MorvanelCore/Platform/PathContext.h"
#include "MorvanelCore/Platform/PrivilegedRunner.h"
#include "MorvanelCore/Platform/SignatureChecker.h"
#include "MorvanelCore/Platform/TrashBackend.h"
#include "MorvanelCore/Removal/HistoryStore.h"
#include "MorvanelCore/Removal/PathGuard.h"
#include "MorvanelCore/Removal/PrivilegedScript.h"
#include "MorvanelCore/Removal/StagingJournal.h"
#include "MorvanelCore/Removal/UninstallPlan.h"
#include "MorvanelCore/Removal/UninstallReport.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace morvanel {

/// Carries out every removal: moves items to the Trash as the user, or through one administrator script into a
/// staging folder first where the system protects them, and records what moved in the history. Every item ends
/// up in place, in the Trash with a record, or reported with where it lies; also after a run that ended early:
/// each operation notes in its staging folder what it moves there, and every operation starts by recovering
/// what an ended run left in the staging folders, saying so in its report. An engine is made for one operation;
/// its operations block and are run off the main thread.
class UninstallEngine {
public:
    /// The steps of `execute` after which `onStep` is called.
    enum class Step {
        checked,   ///< every path judged; nothing moved yet
        staged,    ///< the first administrator script has run
        trashed,   ///< one item went to the Trash (once per item)
        recording, ///< about to write the history
    };

    UninstallEngine(PathContext context, std::shared_ptr<TrashBackend> trash, std::shared_ptr<PrivilegedRunner> runner,
                    std::shared_ptr<SignatureChecker> signatures);

    /// Moves every path of the plan to the Trash and records what moved. Refused, vanished and failed items come
    /// back as failures. Throws only when the first administrator step fails before anything moved: the staging
    /// folder cannot be made (`std::system_error`) or the script is cancelled or fails (`PrivilegedError`).
    UninstallReport execute(const UninstallPlan& plan);

    /// Called before each path of `reduce` with its position and last path component; from any thread.
    using ReduceProgress = std::function<void(int64_t index, const std::string& name)>;

    /// Replaces each universal plug-in of `paths` by a verified copy without its Intel part, the protected ones
    /// through one administrator script; the originals go to the Trash and into one history record, each with the
    /// size of its copy. Refused, vanished and non-reducible plug-ins and failed swaps are failures and stay as they
    /// are. When the script stops after moving a plug-in aside, the plug-in goes back to its place, or is recorded
    /// and reported where it lies. Throws the runner's `PrivilegedError` only when no plug-in changed; the copies
    /// are then gone.
    UninstallReport reduce(const std::string& title, const std::vector<std::string>& paths,
                           const ReduceProgress& progress);
    /// Puts the items of `record` that are not restored yet (of those in `only`, when given) back at their original
    /// paths, replacing the reduced copy an Intel-part removal left there; directly where this user may, else through
    /// one administrator script. An item whose original path the guard refuses, whose Trash path lies outside the
    /// user's Trash and the staging folders, or whose owner could not be given here is refused. An item the script
    /// did not put back goes back to the Trash from the staging folder (where the Trash refuses it, it stays
    /// recorded there for a later recovery). The record is stored again; throws the runner's `PrivilegedError`
    /// after storing it, or the store's error.
    RestoreReport restore(const HistoryRecord& record, const std::optional<std::set<std::string>>& only);

    /// Whether this user may write to `folder`, or, while it does not exist, to its nearest existing ancestor;
    /// false for "/" and when nothing on the way exists.
    static bool canWrite(const std::string& folder);

    PathContext context;
    PathGuard guardian;
    std::shared_ptr<TrashBackend> trash;
    std::shared_ptr<PrivilegedRunner> runner;
    std::shared_ptr<SignatureChecker> signatures;
    HistoryStore history;
    /// Called after each step of `execute`; tests stop the process there to check what the disk holds.
    std::function<void(Step)> onStep;

    /// Recovers what operations that ended early left in the staging folders (all but `ownStaging`, and any one
    /// another engine is using): each item goes back to its place when that is free and this user can put it
    /// back as it was, else to the Trash (or stays where it lies) with a history record; an item that reached the
    /// Trash unrecorded is recorded. Each recovered item adds a note to `notes`. Returns the ids of the history
    /// records it changed. Never throws.
    std::set<UUID> recoverStaging(const std::string& ownStaging, std::vector<OperationFailure>& notes);

    /// Whether an error of the Trash means this user may not move the item (so administrator rights may).
    static bool isPermissionError(const std::exception& error);
    /// The name beginning every temporary copy of a move across file systems (and its source while it is removed).
    static constexpr const char* kCopyPrefix = ".morvanel-copy-";

private:
    /// An item as it was before anything moved.
    struct Snapshot {
        std::string path;
        int64_t size = 0;
        uint32_t uid = 0;
        uint32_t gid = 0;
        std::optional<uint32_t> mode; ///< its permission bits
    };
    using StagedItem = std::pair<Snapshot, std::string>; ///< the item and where it lies in the staging folder

    /// The item at `path` as it is now: allocated size, and owner and group from `lstat` (the process's own ids
    /// when that fails).
    static Snapshot snapshotOf(const std::string& path);
    /// A new staging folder path for one call (nothing is created).
    std::string newStagingPath() const;
    /// Moves `items` into `<staging>/batch<slotOffset>/<i>/<name>` with one administrator script and returns the
    /// staged items in order; an item the script failed or gave no answer for is a failure, unless the disk shows
    /// it staged all the same. Items on another mount than the staging folder are staged on their own one (see
    /// `scriptFolderFor`), by a script of their own. Throws the runner's error, or the file system's when the
    /// folders cannot be made, while nothing has been staged.
    std::vector<StagedItem> stageWithPrivileges(const std::vector<Snapshot>& items, const std::string& staging,
                                                int64_t slotOffset, std::vector<OperationFailure>& failures);
    /// One stage script for items that share `staging`.
    std::vector<StagedItem> stageBatch(const std::vector<Snapshot>& items, const std::string& staging,
                                       int64_t slotOffset, std::vector<OperationFailure>& failures);
    /// Removes the folders of a staging tree that ended up empty; an item, a link or an unreadable folder stays.
    /// The staging folders this engine made on other file systems go the same way.
    void removeEmptyStaging(const std::string& staging);
    /// Where the administrator scripts' folders for an item lie, so that every move of a script stays a rename.
    struct ScriptFolder {
        std::string root;        ///< the staging folder on the item's mount
        std::string trashFolder; ///< this user's trash folder at the top of that mount, holding `root`; empty for
                                 ///< the call's own staging folder
        std::optional<std::string> refusal; ///< why no folder of this user's can be there: the item fails
        bool needsPreparing = false;        ///< the administrator must make `trashFolder` for this user first
    };
    /// The scripts' folder for the item at `path` (or for the place an item is put back at): `staging` when `path`
    /// lies on the same mount, else a folder of the same name in `Morvanel Staging` of this user's trash folder at
    /// the top of the mount of `path` (`.Trash-<uid>`), which passes the checks the Trash makes: a real folder of
    /// this user's, reached by no link (made here, for this user only, when missing and this user may).
    ScriptFolder scriptFolderFor(const std::string& path, const std::string& staging) const;
    /// The scripts' folders for `paths`, in order, each made ready: a trash folder this user may not make is made by
    /// one administrator script (with `prompt`) first. An item without one is a failure, and nullopt. Throws the
    /// runner's error; nothing has moved then.
    std::vector<std::optional<std::string>> scriptFoldersFor(const std::vector<std::string>& paths,
                                                             const std::string& staging, const std::string& prompt,
                                                             std::vector<OperationFailure>& failures);
    std::vector<std::optional<std::string>> scriptFoldersFor(const std::vector<Snapshot>& items,
                                                             const std::string& staging, const std::string& prompt,
                                                             std::vector<OperationFailure>& failures);
    /// Notes `root`, when it is a staging folder on another file system, among those this engine made: they are
    /// emptied along with the staging folder, and the journal stays while one is left.
    void useStagingRoot(const std::string& root);
    /// The report, with a new history record of the moved items when there are any.
    UninstallReport finish(const std::string& title, std::vector<TrashedItem> moved,
                           std::vector<OperationFailure> failures);

    /// Moves each staged item on to the Trash; one that cannot go stays recorded where it lies, as "Left in".
    void trashStaged(const std::vector<StagedItem>& staged, std::vector<TrashedItem>& moved,
                     std::vector<OperationFailure>& failures);
    static TrashedItem movedItem(const Snapshot& snapshot, std::string trashPath);
    /// Whether the item at `place`, and everything in it, has the owner `uid`:`gid`, and the permission bits `mode`
    /// where given (but the set-user and set-group bits, which a change of owner clears): as it was noted.
    static bool hasNotedOwner(const std::string& place, uint32_t uid, uint32_t gid, std::optional<uint32_t> mode);
    /// Whether this user may move the item at `place` away: its folder is writable, and so is the item where it is
    /// a folder (its ".." changes).
    static bool userMayMove(const std::string& place);
    /// The failure of an item left at `place` in a staging folder because the Trash refused it with `error`.
    static std::string leftIn(const std::string& place, const std::exception& error);

    /// A plug-in whose reduced copy is ready: the copy at `<staging>/<i>/reduced/<name>`, the folder the restore
    /// script moves the plug-in into at `<staging>/<i>/original`; both in the staging folder on the plug-in's file
    /// system (see `stagingRootFor`), so that the script's moves are renames.
    struct ReducedCopy {
        Snapshot snapshot;
        std::string copy;
        std::string aside;
        int64_t size = 0;
    };
    /// Swaps the protected copies in with one restore script: (copy, where the plug-in now lies) for each swapped,
    /// judged by the disk. A plug-in the script moved aside without moving its copy in goes back to its place where
    /// this user can put it back as it was, else to the Trash (or stays aside) recorded in `moved` and reported.
    /// Throws the runner's error only when no plug-in changed.
    std::vector<std::pair<ReducedCopy, std::string>> swapWithPrivileges(const std::vector<ReducedCopy>& copies,
                                                                        std::vector<TrashedItem>& moved,
                                                                        std::vector<OperationFailure>& failures);
    /// Moves a plug-in from where the script moved it aside back to its place, when it is still as it was (same
    /// owner and group) and this user may; whether it went back.
    bool putBack(const ReducedCopy& copy, const std::string& asidePlace);
    /// Trashes the plug-in and moves its copy into its place, adding the moved item; puts the plug-in back when
    /// the move fails, and where even that fails records it in the Trash. Every failure is reported.
    void swapInPlace(const ReducedCopy& copy, std::vector<TrashedItem>& moved, std::vector<OperationFailure>& failures);
    /// Removes the copies' folders and the empty staging folders.
    void discard(const std::vector<ReducedCopy>& copies, const std::string& staging);
    /// Moves an item by renaming it; never over something that stands at `to`. Across file systems (only when
    /// `via` is given) it copies the item to `via`, sets the source aside under the same name beside itself, renames
    /// the copy to `to` and removes the source; a copy that fails is removed, and the source stays where it was.
    /// Once the copy is in place the move is made: a source that cannot be removed whole leaves the journal for a
    /// later run to remove the rest (see `settleCrossing`).
    void moveItem(const std::string& from, const std::string& to, const std::string& via = {});
    /// A new temporary name beside `to` for the copy of a move across file systems (nothing is created).
    static std::string copyPlaceFor(const std::string& to);
    /// Where such a move sets its source aside: beside `from`, under the copy's name.
    static std::string setAsidePlace(const std::string& from, const std::string& via);
    /// Ends a move across file systems that a run ended in, so the item lies at one end of it only: at its
    /// source, put back under its name, until its copy was complete in place; the copy or the rest of the source
    /// is removed. `wentOn`: the item made a later move from `to`, so its copy was complete. What cannot be removed
    /// leaves the journal for a later run.
    void settleCrossing(const StagingJournal::Move& move, bool wentOn);
    /// Has the Trash drop its record of an item that left `trashPath`; where it cannot, the journal stays for a
    /// later run to try again.
    void forget(const std::string& trashPath);
    /// Why an item of a stored record may not be restored, whatever the record says: the guard, a Trash path
    /// outside the Trash, an owner that could not be given here.
    std::optional<std::string> restoreRefusal(const TrashedItem& item) const;
    /// Whether `trashPath` lies in this user's Trash or a staging folder of the engine, links resolved.
    bool isRestorablePlace(const std::string& trashPath) const;
    void reached(Step step) const;
    /// Recovers the staging folder of an ended run, unless an operation is using it, and removes it once empty.
    void recoverStagingFolder(const std::string& folder, std::vector<OperationFailure>& notes, std::set<UUID>& touched);
    class FolderRecovery;
    class RestoreRun;

    /// An item an ended run left where only the administrator can finish with it, found by a recovery.
    struct PendingHandover {
        std::string folder; ///< the staging folder of the ended run whose journal names the item
        PrivilegedScript::Handover handover;
        std::string originalPath;
        std::optional<UUID> record; ///< the history record of that run's items, where its journal names one
        bool putBack = false;       ///< the item itself stands in its place: handed over, it is restored
    };
    /// Notes `pending` for this engine's next administrator script (once for each path).
    void handOver(PendingHandover pending);
    /// The handovers for the administrator script about to run; `settleHandovers` follows it.
    std::vector<PrivilegedScript::Handover> takeHandovers();
    /// After the script that carried the handovers: each folder whose items were handed over (answered OK under
    /// the numbers from `first`) is recovered again; without answers (the script did not run) they wait for the
    /// next script. Returns the ids of the records that recovering changed.
    std::set<UUID> settleHandovers(const PrivilegedScript::Answers* answers, size_t first,
                                   std::vector<OperationFailure>& notes);
    /// Removes the empty folders of a staging tree (see `removeEmptyStaging`), or only `folder` itself when it is
    /// empty and `tree` is false.
    static void removeEmptyFolders(const std::string& folder, bool tree = true);
    /// Removes the emptied folders of the staging folder of an earlier call that `place` lay in, once an item left
    /// it, with its journal when nothing else is left; never `ownStaging` or one in use. Returns the ids of the
    /// history records that recovering that folder changed.
    std::set<UUID> leftStaging(const std::string& place, const std::string& ownStaging);
    /// The journal's entry for the item `snapshot`, lying at `place` in the staging folder (or nowhere there).
    static StagingJournal::Entry entryFor(const Snapshot& snapshot, std::string place = {},
                                          std::optional<int64_t> reducedSize = std::nullopt);
    /// Moves the item at `path` to the Trash as the item of `originalPath`, noting the move in the journal (with
    /// `entry` first, when given) once the Trash has reserved its place and before it moves. Throws the Trash's
    /// error, or the journal's, when nothing moved.
    std::string trashNoted(const std::string& path, const std::string& originalPath, StagingJournal::Kind kind,
                           std::optional<StagingJournal::Entry> entry = std::nullopt);
    /// Makes `move` of the item of `originalPath` with `moveItem`, noted in the journal before and after, with a
    /// temporary name for a copy across file systems.
    void moveNoted(StagingJournal::Kind kind, const std::string& originalPath, const StagingJournal::Move& move);
    /// Starts this call's journal in `staging`.
    void beginJournal(const std::string& staging, const std::string& title, std::optional<UUID> record = std::nullopt);
    /// Ends this call's journal: removed with the emptied staging folder once the history holds what it lists,
    /// its staging folders on other file systems are gone and nothing is left to tidy, else kept for a later run
    /// to recover.
    void endJournal();

    std::vector<std::string> otherStagingRoots_; ///< staging folders made on other mounts by this engine
    std::vector<PendingHandover> handovers_;     ///< found by recovery, for the next administrator script
    std::vector<PendingHandover> handedOver_;    ///< those the script now running carries
    std::optional<UUID> recordId_;               ///< the id of the record the current removal writes
    std::unique_ptr<StagingJournal> journal_;    ///< every move of the current call, noted before it is made
    bool recorded_ = false;                      ///< the history holds what the current call moved
    bool unsettled_ = false; ///< an info file or the rest of a moved source the current call left could not go
};

} // namespace morvanel
