#include "MorvanelCore/Removal/UninstallEngine.h"

#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Platform/SystemTrash.h"
#include "MorvanelCore/Removal/FileCopy.h"
#include "MorvanelCore/Removal/PrivilegedScript.h"
#include "MorvanelCore/Removal/StagingJournal.h"
#include "MorvanelCore/Support/Localization.h"
#include "MorvanelCore/Support/PathText.h"
#include "MorvanelCore/Support/StoreFile.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace morvanel {

namespace {

using Kind = StagingJournal::Kind;

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

/// Whether `path` is absolute and free of "." and ".." components.
bool isPlainAbsolute(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    size_t start = 1;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string component = path.substr(start, end - start);
        if (component == "." || component == "..") return false;
        start = end + 1;
    }
    return true;
}

bool isInside(const std::string& path, const std::string& folder) {
    return !folder.empty() && path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

/// The nearest folder at or above `path` that exists.
std::optional<struct stat> nearestExisting(std::string path) {
    while (path.size() >= 2) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) return st;
        path = PathText::deletingLastComponent(path);
    }
    struct stat root {};
    if (::lstat("/", &root) == 0) return root;
    return std::nullopt;
}

/// The permission bits of the item at `path`, where it can be read.
std::optional<uint32_t> modeOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<uint32_t>(st.st_mode & 07777);
}

} // namespace

bool UninstallEngine::canWrite(const std::string& futureDirectory) {
    std::string path = futureDirectory;
    while (path.size() >= 2) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) return ::access(path.c_str(), W_OK) == 0;
        path = PathText::deletingLastComponent(path);
    }
    return false;
}

bool UninstallEngine::isRestorablePlace(const std::string& trashPath) const {
    if (!isPlainAbsolute(trashPath)) return false;
    // Judged by where the item really lies: a link on the way cannot lead out of the Trash.
    const std::string physical = FileProbe::physicalPath(trashPath);
    const std::string uid = std::to_string(::getuid());
    std::vector<std::string> roots{context.home + "/.local/share/Trash/files",
                                   SystemTrash::defaultHomeTrash() + "/files", context.appDataDirectory() + "/Staging"};
    for (auto& root : roots)
        if (auto resolved = FileProbe::resolvedTarget(root)) root = *resolved;
    for (const auto& root : roots)
        if (isInside(physical, root)) return true;
    // The trash folder of another mount, at its top: .Trash-<uid>/files, .Trash/<uid>/files, and the staging folder
    // the engine keeps there; that trash folder must be this user's own.
    for (const std::string& marker :
         {"/.Trash-" + uid + "/files/", "/.Trash/" + uid + "/files/", "/.Trash-" + uid + "/Morvanel Staging/"}) {
        const auto at = physical.find(marker);
        if (at == std::string::npos) continue;
        const std::string trashFolder =
            PathText::deletingLastComponent(physical.substr(0, at + marker.size() - 1)); // up to .Trash-<uid>
        if (SystemTrash::isOwnTopTrash(trashFolder)) return true;
    }
    return false;
}

std::optional<std::string> UninstallEngine::restoreRefusal(const TrashedItem& item) const {
    // The guard refuses a place that is not absolute or holds "." or "..", as it refuses any other.
    if (auto refusal = guardian.refusal(item.originalPath)) return refusal;
    if (item.trashPath.find('\0') != std::string::npos) return tr("Invalid path"); // names what comes before it
    if (!isRestorablePlace(item.trashPath)) return tr("The history names a place outside the Trash: left as it is");
    // Only the user or root may own what comes back, root only in a folder that root owns; the group is the
    // user's own, the folder's, or root's where root may own the item.
    const auto folder = nearestExisting(PathText::deletingLastComponent(item.originalPath));
    const bool rootFolder = folder && folder->st_uid == 0;
    const bool ownerAllowed = item.ownerUID == ::getuid() || (item.ownerUID == 0 && rootFolder);
    const bool groupAllowed = item.ownerGID == ::getgid() || (folder && item.ownerGID == folder->st_gid) ||
                              (item.ownerGID == 0 && rootFolder);
    if (!ownerAllowed || !groupAllowed) return tr("The history names an owner that can't be given here: left as it is");
    return std::nullopt;
}

/// One restore, step by step: the record as the history holds it now, each item judged, the items this user may
/// put back moved directly, the others taken out of the Trash into the staging folder on their place's mount and
/// put back by one administrator script (with whatever an ended run left for it), and last the record stored with
/// only this call's own changes.
class UninstallEngine::RestoreRun {
public:
    RestoreRun(UninstallEngine& engine, const HistoryRecord& record, const std::optional<std::set<std::string>>& only)
        : engine_(engine), record_(record), only_(only), staging_(engine.newStagingPath()) {}

    RestoreReport run() {
        // One restore at a time, in every copy of the application: a restore that began while another was under
        // way takes up the record as that one left it, so no item is moved, counted or reported twice. Where the
        // lock cannot be had, the restore goes on without it.
        const StoreFile::Lock oneAtATime(engine_.context.appDataDirectory() + "/restores");
        // What an ended run left may belong to this very record.
        engine_.recoverStaging(staging_, report_.failures);
        // The caller's copy may be old: where its items lie now, and which are back, is what the history says. A
        // history that cannot be read throws here, before anything moved.
        followStored(engine_.history.read());
        before_ = record_;
        engine_.beginJournal(staging_, record_.title, record_.id);
        std::vector<Plan> plans;
        for (size_t i = 0; i < record_.items.size(); ++i)
            if (auto plan = judge(i)) plans.push_back(*plan);
        if (!prepareScriptFolders(plans)) return report_;
        for (const auto& plan : plans) {
            if (plan.direct)
                restoreDirectly(plan);
            else
                prepareForScript(plan);
        }
        if (!pending_.empty() || !waiting_.empty()) runScript();
        finish();
        return report_;
    }

private:
    /// How one item comes back.
    struct Plan {
        size_t item = 0;
        bool occupied = false; ///< its own reduced copy stands in its place
        bool direct = false;   ///< this user may put it back alone
        bool stranded = false; ///< it lies where only the script can move it from (an ended run's staging folder)
        std::string folder;    ///< the scripts' folder on its place's mount
    };
    /// An item in the restore script.
    struct Pending {
        size_t item = 0;
        PrivilegedScript::RestoreEntry entry;
        std::optional<uint32_t> mode; ///< its permission bits as it was taken out
    };

    bool wanted(const TrashedItem& item) const {
        return !item.restored && (!only_ || only_->contains(item.originalPath));
    }
    void fail(const std::string& path, std::string message) { report_.failures.push_back({path, std::move(message)}); }

    /// Takes from the stored history where each item lies now and whether it is back (an ended run's recovery or
    /// another restore, here or in another copy of the application, may have changed both since the caller read
    /// it). What others put back is theirs to count.
    void followStored(const std::vector<HistoryRecord>& history) {
        for (const auto& stored : history) {
            if (stored.id != record_.id) continue;
            for (auto& item : record_.items)
                for (const auto& now : stored.items) {
                    if (now.originalPath != item.originalPath) continue;
                    item.restored = now.restored;
                    item.trashPath = now.trashPath;
                }
        }
    }

    /// Whether an ended run left the item in its place with an owner only the administrator can give back: the
    /// script settles it (see `handOver`), and the recovery after it marks it restored.
    bool waitsForHandover(const TrashedItem& item) const {
        return std::any_of(engine_.handovers_.begin(), engine_.handovers_.end(), [&](const PendingHandover& p) {
            return p.putBack && p.record == record_.id && p.originalPath == item.originalPath;
        });
    }

    std::optional<Plan> judge(size_t i) {
        const TrashedItem& item = record_.items[i];
        if (!wanted(item)) return std::nullopt;
        if (waitsForHandover(item)) {
            waiting_.insert(item.originalPath);
            return std::nullopt;
        }
        if (auto refusal = engine_.restoreRefusal(item)) {
            fail(item.originalPath, std::move(*refusal));
            return std::nullopt;
        }
        if (!exists(item.trashPath)) {
            fail(item.originalPath, tr("No longer in the Trash"));
            return std::nullopt;
        }
        Plan plan{i, exists(item.originalPath)};
        if (plan.occupied && !(item.reducedSize && FileProbe::allocatedSize(item.originalPath) == *item.reducedSize)) {
            fail(item.originalPath, tr("An item already exists at that path"));
            return std::nullopt;
        }
        const auto user = static_cast<uint32_t>(::getuid());
        const std::string parent = PathText::deletingLastComponent(item.originalPath);
        // Left by an ended run where this user cannot move it: the script takes it from there, by a rename.
        plan.stranded = !userMayMove(item.trashPath) &&
                        FileProbe::mountOfNearest(item.trashPath) == FileProbe::mountOfNearest(parent);
        plan.direct = !plan.stranded && item.ownerUID == user && canWrite(parent) &&
                      (!plan.occupied || !FileProbe::needsAdmin(item.originalPath, user));
        return plan;
    }

    /// The scripts' folders for the items that go through the script, on their places' mounts; false when making
    /// one needed the administrator and that failed (the record is stored, and the error thrown).
    bool prepareScriptFolders(std::vector<Plan>& plans) {
        std::vector<std::string> places;
        for (const auto& plan : plans)
            if (!plan.direct) places.push_back(record_.items[plan.item].originalPath);
        if (places.empty()) return true;
        std::vector<std::optional<std::string>> folders;
        try {
            folders = engine_.scriptFoldersFor(places, staging_,
                                               tr("Morvanel needs to put the plugins back in the system folders."),
                                               report_.failures);
        } catch (...) {
            finish();
            throw;
        }
        size_t k = 0;
        std::erase_if(plans, [&](Plan& plan) {
            if (plan.direct) return false;
            const auto& folder = folders[k++];
            if (folder) plan.folder = *folder;
            return !folder;
        });
        return true;
    }

    /// The journal's entry for the item and its move.
    StagingJournal::Entry itemEntry(const TrashedItem& item, std::string place, StagingJournal::Move move) const {
        StagingJournal::Entry entry{Kind::item,    std::move(place), item.originalPath, item.sizeBytes,
                                    item.ownerUID, item.ownerGID,    item.reducedSize,  {std::move(move)}};
        entry.mode = modeOf(item.trashPath);
        return entry;
    }
    /// The journal's entry for the reduced copy standing in the item's place, and its moves.
    static StagingJournal::Entry replacedEntry(const TrashedItem& item, std::string place,
                                               std::vector<StagingJournal::Move> moves) {
        return StagingJournal::Entry{Kind::replaced, std::move(place), item.originalPath, 0, 0, 0,
                                     std::nullopt,   std::move(moves)};
    }

    /// Trashes the reduced copy in the item's place (when one stands there) and moves the item back.
    void restoreDirectly(const Plan& plan) {
        TrashedItem& item = record_.items[plan.item];
        const std::string parent = PathText::deletingLastComponent(item.originalPath);
        std::optional<std::string> replacedAt;
        if (plan.occupied) {
            try {
                replacedAt = engine_.trashNoted(item.originalPath, item.originalPath, Kind::replaced,
                                                replacedEntry(item, "", {}));
            } catch (const std::exception& error) {
                fail(item.originalPath, error.what());
                return;
            }
        }
        try {
            FileCopy::makeFolders(parent);
            const std::string via = copyPlaceFor(item.originalPath);
            engine_.journal_->add({itemEntry(item, "", {item.trashPath, item.originalPath, false, true, via})});
            engine_.moveItem(item.trashPath, item.originalPath, via);
            engine_.journal_->done(Kind::item, item.originalPath, item.originalPath);
            engine_.forget(item.trashPath);
            followRecovery(engine_.leftStaging(item.trashPath, staging_));
            item.restored = true;
            ++report_.restored;
        } catch (const std::exception& error) {
            if (replacedAt) {
                try {
                    engine_.moveNoted(Kind::replaced, item.originalPath, {*replacedAt, item.originalPath, false, true});
                    engine_.forget(*replacedAt);
                } catch (...) {
                }
            }
            fail(item.originalPath, error.what());
        }
    }

    /// Out of the Trash into the slot of its place's staging folder, as the user, so that the script's moves are
    /// renames; an item stranded in an ended run's staging folder goes from where it lies.
    void prepareForScript(const Plan& plan) {
        TrashedItem& item = record_.items[plan.item];
        const std::string slot = plan.folder + "/" + std::to_string(plan.item);
        const std::string aside = slot + "/reduced";
        const std::string place =
            plan.stranded ? item.trashPath : slot + "/" + PathText::lastComponent(item.originalPath);
        const std::optional<uint32_t> mode = modeOf(item.trashPath);
        try {
            const std::string via = plan.stranded ? std::string() : copyPlaceFor(place);
            std::vector<StagingJournal::Entry> entries{
                plan.stranded ? itemEntry(item, place, {place, item.originalPath, false, false})
                              : itemEntry(item, place, {item.trashPath, place, false, true, via})};
            if (plan.occupied) {
                const std::string asidePlace = aside + "/" + PathText::lastComponent(item.originalPath);
                entries.push_back(replacedEntry(item, asidePlace, {{item.originalPath, asidePlace, false, false}}));
            }
            engine_.journal_->add(entries);
            engine_.useStagingRoot(plan.folder);
            FileCopy::makeFolders(slot);
            if (!plan.stranded) engine_.moveItem(item.trashPath, place, via);
        } catch (const std::exception& error) {
            fail(item.originalPath, error.what());
            return;
        }
        if (!plan.stranded) {
            engine_.journal_->done(Kind::item, item.originalPath, place);
            engine_.forget(item.trashPath);
            followRecovery(engine_.leftStaging(item.trashPath, staging_));
            item.trashPath = place;
        }
        pending_.push_back({plan.item,
                            {place, item.originalPath, item.ownerUID, item.ownerGID,
                             plan.occupied ? std::optional<std::string>(aside) : std::nullopt},
                            mode});
    }

    /// Once an item left an earlier call's staging folder, recovering that folder may move on other items of this
    /// record that waited there: the record follows them.
    void followRecovery(const std::set<UUID>& touched) {
        if (!touched.contains(record_.id)) return;
        for (const auto& stored : engine_.history.load()) {
            if (stored.id != record_.id || stored.items.size() != record_.items.size()) continue;
            for (size_t k = 0; k < stored.items.size(); ++k) {
                TrashedItem& mine = record_.items[k];
                const TrashedItem& now = stored.items[k];
                if (!mine.restored && !now.restored && mine.originalPath == now.originalPath &&
                    mine.trashPath != now.trashPath && !exists(mine.trashPath) && exists(now.trashPath))
                    mine.trashPath = now.trashPath;
            }
        }
    }

    /// Whether the entry's item left the staging folder for its place: put back, whatever the script answered.
    static bool leftForItsPlace(const PrivilegedScript::RestoreEntry& entry) {
        return !exists(entry.source) && exists(entry.destination);
    }

    /// Judges each entry by the disk: back with its owner (restored), back without it (it waits for the next
    /// administrator script, with the journal), or not back (to the Trash again).
    void conclude(const Pending& p, const std::optional<std::string>& failure) {
        const auto& entry = p.entry;
        if (leftForItsPlace(entry) && !failure && hasNotedOwner(entry.destination, entry.uid, entry.gid, p.mode)) {
            record_.items[p.item].restored = true;
            ++report_.restored;
            if (entry.aside) {
                try {
                    engine_.trashNoted(*entry.aside + "/" + PathText::lastComponent(entry.destination),
                                       entry.destination, Kind::replaced);
                } catch (...) {
                }
            }
            return;
        }
        if (leftForItsPlace(entry)) {
            engine_.unsettled_ = true; // the next recovery hands it to its owner through the next script
            if (failure) fail(entry.destination, tr("Put back, but not given back to its owner: %@", *failure));
            return;
        }
        if (failure) fail(entry.destination, *failure);
        backToTrash(p);
    }

    /// An item the script did not put back goes on to the Trash again, its record updated; where even that fails
    /// it stays recorded in the staging folder, for a later run to move on.
    void backToTrash(const Pending& p) {
        if (!exists(p.entry.source) || !userMayMove(p.entry.source)) return;
        try {
            record_.items[p.item].trashPath = engine_.trashNoted(p.entry.source, p.entry.destination, Kind::item);
        } catch (const std::exception&) {
        }
    }

    void runScript() {
        // The script's moves, noted before it runs: each item from the staging folder to its place.
        try {
            for (const auto& p : pending_)
                engine_.journal_->intent(Kind::item, p.entry.destination,
                                         {p.entry.source, p.entry.destination, false, false});
        } catch (const std::exception& error) {
            for (const auto& p : pending_) {
                fail(p.entry.destination, error.what());
                backToTrash(p);
            }
            return;
        }
        std::vector<PrivilegedScript::RestoreEntry> entries;
        for (const auto& p : pending_) entries.push_back(p.entry);
        const auto handovers = engine_.takeHandovers();
        std::string output;
        try {
            output = engine_.runner->run(
                PrivilegedScript::restore(entries, ::getuid(), ::getgid(), ShellTools::native(), handovers),
                tr("Morvanel needs to put the plugins back in the system folders."));
        } catch (const PrivilegedError&) {
            engine_.settleHandovers(nullptr, 0, report_.failures);
            for (const auto& p : pending_) conclude(p, std::nullopt);
            finish(); // the items not put back can be restored from where they are now
            throw;
        }
        const auto answers = PrivilegedScript::parse(output);
        for (size_t j = 0; j < pending_.size(); ++j) {
            const auto answer = answers.find(static_cast<int64_t>(j));
            const bool ok = answer != answers.end() && !answer->second;
            conclude(pending_[j], ok ? std::nullopt
                                     : std::optional<std::string>(
                                           answer != answers.end() ? *answer->second
                                                                   : tr("No response from the administrator script")));
        }
        // What an ended run left of this record in its place is settled now, and the recovery after the handovers
        // marks it restored: this call put it back.
        engine_.settleHandovers(&answers, entries.size(), report_.failures);
        for (const auto& stored : engine_.history.load())
            if (stored.id == record_.id)
                for (const auto& now : stored.items)
                    for (auto& item : record_.items)
                        if (item.originalPath == now.originalPath && now.restored && !item.restored &&
                            waiting_.contains(item.originalPath)) {
                            item.restored = true;
                            ++report_.restored;
                        }
    }

    /// Stores this call's own changes into the record as it is stored now, and ends the journal. An item that
    /// ended restored (by another restore meanwhile) is no failure of this call. A history that cannot be written
    /// leaves the items where they are and the journal for a later run, which brings the record up to date.
    void finish() {
        std::set<std::string> back;
        try {
            engine_.history.update(record_, [&](HistoryRecord& stored) {
                stored.applyChanges(before_, record_);
                for (const auto& item : stored.items)
                    if (item.restored) back.insert(item.originalPath);
            });
            engine_.recorded_ = true;
        } catch (const std::exception& error) {
            // What moved is noted in the journal, which stays: a later run brings the record up to date.
            fail(tr("History"), tr("The history will show this restore once it can be written: %@", error.what()));
        }
        std::erase_if(report_.failures, [&](const OperationFailure& f) { return back.contains(f.path); });
        engine_.removeEmptyStaging(staging_);
        engine_.endJournal();
    }

    UninstallEngine& engine_;
    HistoryRecord record_;
    const std::optional<std::set<std::string>>& only_;
    const std::string staging_;
    HistoryRecord before_;
    RestoreReport report_;
    std::vector<Pending> pending_;
    std::set<std::string> waiting_; ///< items of the record that wait for a handover of the next script
};

RestoreReport UninstallEngine::restore(const HistoryRecord& original,
                                       const std::optional<std::set<std::string>>& only) {
    return RestoreRun(*this, original, only).run();
}

std::set<UUID> UninstallEngine::leftStaging(const std::string& place, const std::string& ownStaging) {
    // An item restored from where an earlier call left it in its staging folder: that folder's emptied folders go.
    const std::string root = context.appDataDirectory() + "/Staging/";
    std::set<UUID> touched;
    if (place.rfind(root, 0) != 0) return touched;
    const std::string folder = root + place.substr(root.size(), place.find('/', root.size()) - root.size());
    if (folder == ownStaging) return touched;
    // Its journal was read when this call began; what it still lists is judged again now that the item left.
    std::vector<OperationFailure> notes;
    recoverStagingFolder(folder, notes, touched);
    return touched;
}

} // namespace morvanel
