#include "MorvanelCore/Removal/UninstallEngine.h"

#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Platform/SystemTrash.h"
#include "MorvanelCore/Removal/StagingJournal.h"
#include "MorvanelCore/Support/Localization.h"
#include "MorvanelCore/Support/PathText.h"
#include "MorvanelCore/Support/Unicode.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace morvanel {
namespace {

using Kind = StagingJournal::Kind;
using Entry = StagingJournal::Entry;
using Move = StagingJournal::Move;

bool exists(const std::string& path) {
    struct stat st {};
    return path.find('\0') == std::string::npos && ::lstat(path.c_str(), &st) == 0;
}

bool isInside(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

bool hasDotComponent(const std::string& path) {
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string_view component(path.data() + start, end - start);
        if (component == "." || component == "..") return true;
        start = end + 1;
    }
    return false;
}

/// The staging folder an operation made on another mount for items that lie there: the path up to and including
/// `.Trash-<uid>/Morvanel Staging/<id>`, or empty when `place` lies in none of `id`.
std::string otherStagingRoot(const std::string& place, const std::string& id) {
    const std::string marker = "/.Trash-" + std::to_string(::getuid()) + "/Morvanel Staging/" + id + "/";
    const auto at = place.find(marker);
    return at == std::string::npos ? std::string() : place.substr(0, at + marker.size() - 1);
}

/// Whether `place` lies below `folder` as its path says: every folder between them is a real folder, none a link
/// (the place itself may be one). A path through a link names something elsewhere.
bool liesBelow(const std::string& place, const std::string& folder) {
    if (!isInside(place, folder) || place.back() == '/') return false;
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    for (size_t start = folder.size() + 1; dir >= 0;) {
        const size_t end = place.find('/', start);
        if (end == std::string::npos) {
            ::close(dir);
            return true;
        }
        const std::string name = place.substr(start, end - start);
        const int next =
            name.empty() ? -1 : ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir);
        dir = next;
        start = end + 1;
    }
    return false;
}

/// Whether `other`, as `otherStagingRoot` reads it from a path, is such a staging folder: a real folder of this
/// user's, reached by no link, in this user's trash folder at the top of a mount.
bool isOtherStagingRoot(const std::string& other) {
    if (other.empty() || other.find('\0') != std::string::npos || FileProbe::resolvedTarget(other) != other)
        return false;
    struct stat own {};
    if (::lstat(other.c_str(), &own) != 0 || !S_ISDIR(own.st_mode) || own.st_uid != ::getuid()) return false;
    return SystemTrash::isOwnTopTrash(PathText::deletingLastComponent(PathText::deletingLastComponent(other)));
}

/// The staging folder of the run of `folder` that `place` really lies in: `folder` itself, or the one the run made
/// at the top of another mount; empty when it lies in neither.
std::string stagingRootOf(const std::string& place, const std::string& folder) {
    if (place.empty() || place.find('\0') != std::string::npos || hasDotComponent(place)) return {};
    if (liesBelow(place, folder)) return folder;
    const std::string other = otherStagingRoot(place, PathText::lastComponent(folder));
    return isOtherStagingRoot(other) && liesBelow(place, other) ? other : std::string();
}

/// A folder of the staging layout: a slot number, a batch, or where a reduced copy or the plug-in it replaces lies.
bool isLayoutFolder(const std::string& name) {
    const auto digits = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return digits(name) || (name.rfind("batch", 0) == 0 && digits(std::string_view(name).substr(5))) ||
           name == "reduced" || name == "original";
}

} // namespace

/// The recovery of one ended run's staging folder, step by step: what the history knows of the run, where each
/// item its journal names lies now, each item sent where it belongs, whatever else lies in the folder, and last
/// the history records. Its moves are noted in the folder's own journal.
class UninstallEngine::FolderRecovery {
public:
    FolderRecovery(UninstallEngine& engine, const std::string& folder, const StagingJournal::Contents& journal,
                   std::vector<OperationFailure>& notes, std::set<UUID>& touched)
        : engine_(engine), folder_(folder), id_(PathText::lastComponent(folder)), journal_(journal), notes_(notes),
          touched_(touched) {}

    /// False when the journal must stay for a later run: the history could not be read or written, or an item
    /// waits for the administrator password.
    bool run() {
        if (!readHistory()) return false;
        for (const auto& entry : journal_.entries) recoverEntry(entry);
        walk(folder_, 0);
        if (!updateRecords() || !recordFound()) return false;
        return !waiting_;
    }

private:
    void note(const std::string& path, std::string message) { notes_.push_back({path, std::move(message)}); }
    /// Only what really lies in this run's own staging folders is moved from there (or removed).
    bool ours(const std::string& place) const { return !stagingRootOf(place, folder_).empty(); }
    bool restoring() const { return target_ != nullptr; }

    /// What the history says of this run's items: the places of the items of the record the run writes (or, for a
    /// journal that names none, of every record) that are not back in their places. Items put back since name no
    /// place any more: the Trash may have given it to an item of this run.
    bool readHistory() {
        try {
            stored_ = engine_.history.read();
        } catch (const std::exception& error) {
            // What the history knows is not known now: the folder waits, untouched, for a later run (said once).
            const OperationFailure notice{tr("History"), tr("Automatic restore unavailable: %@", error.what())};
            if (std::find(notes_.begin(), notes_.end(), notice) == notes_.end()) notes_.push_back(notice);
            return false;
        }
        for (const auto& record : stored_) {
            for (const auto& item : record.items) namedPlaces_.insert(item.trashPath);
            if (journal_.writes && record.id == *journal_.writes) writesStored_ = true;
            if (journal_.record && record.id == *journal_.record) target_ = &record;
            if (journal_.writes && record.id != *journal_.writes) continue;
            for (const auto& item : record.items)
                if (!item.restored) {
                    knownPlaces_.insert(item.trashPath);
                    recordedItems_.emplace(item.trashPath, item.originalPath);
                }
        }
        return true;
    }

    /// Where the item of `entry` lies now. Its last noted move was made when it lies at the move's end and not at
    /// its start; an end counts only where the item the move noted stands there (a copy across mounts is a new
    /// item, judged by its place alone). A move back to its place, or one that may copy across mounts, leaves it
    /// at its start while it stands there: whatever lies at the end then is not (or not yet) the item.
    std::optional<std::string> locate(const Entry& entry) const {
        const std::string& original = entry.originalPath;
        if (entry.moves.empty()) return exists(original) ? std::optional<std::string>(original) : std::nullopt;
        const Move& last = entry.moves.back();
        const bool copying = !last.via.empty();
        const auto isItem = [&](const std::string& place, bool mayBeCopy) {
            if (place.empty() || !exists(place)) return false;
            return mayBeCopy || !last.identity || FileProbe::identity(place) == last.identity;
        };
        if (isItem(last.from, false) && (last.to == original || copying)) return last.from;
        if (isItem(last.to, copying)) return last.to;
        if (isItem(last.from, false)) return last.from;
        if (!entry.movesLost) return std::nullopt;
        // Some of its notes could not be read: it is looked for wherever the journal names a place for it.
        std::vector<std::string> places(entry.reached.rbegin(), entry.reached.rend());
        for (auto move = entry.moves.rbegin(); move != entry.moves.rend(); ++move)
            places.insert(places.end(), {move->to, move->from});
        places.push_back(entry.place);
        for (const auto& place : places)
            if (!place.empty() && place != original && exists(place)) return place;
        return std::nullopt;
    }

    /// Asks the next administrator script to give `path` to `uid`:`gid`: the item waits for it, and the journal
    /// stays.
    void handOver(const std::string& path, uint32_t uid, uint32_t gid, const std::string& original,
                  bool putBack = false) {
        const auto identity = FileProbe::identity(path);
        if (!identity) return;
        waiting_ = true;
        engine_.handOver({folder_,
                          {path, uid, gid, *identity},
                          original,
                          journal_.record ? journal_.record : journal_.writes,
                          putBack});
    }

    /// Whether this user cannot move the item at `place` in the staging folder on: the script that moved it there
    /// ended before it gave it to this user. The next administrator script does; meanwhile it stays where it lies.
    bool stranded(const std::string& place, const std::string& original) {
        // Moving it needs the folder holding it, and a folder itself (its ".." changes), to be writable: the one
        // that is not goes over to this user.
        if (userMayMove(place)) return false;
        const std::string holder = PathText::deletingLastComponent(place);
        const std::string blocked = ::access(holder.c_str(), W_OK) != 0 ? holder : place;
        if (blocked == folder_) return false;
        handOver(blocked, ::getuid(), ::getgid(), original);
        note(original, tr("Left by an interrupted operation in %@: Morvanel needs the administrator password to "
                          "move it on",
                          place));
        return true;
    }

    TrashedItem itemOf(const Entry& entry, std::string where) const {
        TrashedItem item{entry.originalPath, std::move(where), entry.sizeBytes, entry.ownerUID, entry.ownerGID, false,
                         std::nullopt};
        if (!entry.described) { // its own note was lost: as it is now
            const Snapshot now = snapshotOf(item.trashPath);
            item.sizeBytes = now.size;
            item.ownerUID = now.uid;
            item.ownerGID = now.gid;
        }
        return item;
    }

    void keep(const Entry& entry, TrashedItem item) {
        if (entry.reducedSize && exists(entry.originalPath) &&
            FileProbe::allocatedSize(entry.originalPath) == *entry.reducedSize)
            item.reducedSize = entry.reducedSize; // its reduced copy stands in its place
        if (restoring())
            restoreState_.insert_or_assign(entry.originalPath, std::move(item));
        else
            found_.push_back(std::move(item));
    }

    /// A plug-in's reduced copy that a script put in its place but did not give the plug-in's owner yet.
    void checkReducedCopy(const Entry& entry) {
        const std::string& original = entry.originalPath;
        if (!entry.reducedSize || !entry.described || entry.ownerUID == ::getuid() || !exists(original) ||
            FileProbe::allocatedSize(original) != *entry.reducedSize ||
            hasNotedOwner(original, entry.ownerUID, entry.ownerGID, std::nullopt))
            return;
        handOver(original, entry.ownerUID, entry.ownerGID, original);
        note(original, tr("Replaced by an interrupted operation: Morvanel needs the administrator password to give "
                          "the copy in its place to its owner"));
    }

    void recoverEntry(const Entry& entry) {
        const std::string& original = entry.originalPath;
        for (size_t m = 0; m < entry.moves.size(); ++m)
            engine_.settleCrossing(entry.moves[m], m + 1 < entry.moves.size());
        if (entry.kind == Kind::scratch) {
            std::error_code ec;
            if (ours(entry.place)) std::filesystem::remove_all(entry.place, ec); // in either staging folder
            return;
        }
        // Places the Trash reserved for a move that was not made, or that an item has left since.
        for (const auto& move : entry.moves) {
            if (move.intoTrash && !move.to.empty() && !exists(move.to)) engine_.forget(move.to);
            if (move.outOfTrash && !exists(move.from)) engine_.forget(move.from);
        }
        checkReducedCopy(entry);
        const auto where = locate(entry);
        if (entry.kind == Kind::replaced) {
            // What a restore moved aside from the item's place: it goes to the Trash as before.
            if (where && *where != original && ours(*where) && !stranded(*where, original)) {
                handled_.insert(*where);
                try {
                    engine_.trashNoted(*where, original, Kind::replaced);
                } catch (const std::exception&) {
                }
            }
            if (where) handled_.insert(*where);
            return;
        }
        if (!where) {
            const bool known = std::any_of(entry.moves.begin(), entry.moves.end(), [&](const auto& move) {
                return namedPlaces_.count(move.from) || namedPlaces_.count(move.to);
            });
            if (!known) note(original, tr("Left by an interrupted operation: no longer found"));
            return;
        }
        if (*where == original) return recoverInPlace(entry);
        const bool namesStaging = isInside(*where, folder_) || !otherStagingRoot(*where, id_).empty();
        if (!ours(*where) && namesStaging) {
            // Named as in the staging folder, but through a link or in a folder merely named like it: nothing the
            // engine put there.
            note(original, tr("Left by an interrupted operation: no longer found"));
            return;
        }
        if (!ours(*where)) return recoverInTrash(entry, *where);
        if (knownPlaces_.count(*where)) { // the history knows where it lies
            handled_.insert(*where);
            if (const auto recorded = recordedItems_.find(*where); recorded != recordedItems_.end())
                sendOn(*where, recorded->second);
            return;
        }
        recoverStaged(entry, *where);
    }

    /// Not moved, or back in its place: for a restore, an item that came out of the Trash or the staging folder
    /// into its place is restored, once it has the owner it was noted with.
    void recoverInPlace(const Entry& entry) {
        const std::string& original = entry.originalPath;
        const bool cameBack = !entry.moves.empty() && entry.moves.back().to == original;
        if (!restoring() || !cameBack) return;
        if (entry.described && !hasNotedOwner(original, entry.ownerUID, entry.ownerGID, entry.mode)) {
            handOver(original, entry.ownerUID, entry.ownerGID, original, true);
            note(original, tr("Put back in its place by an interrupted operation: Morvanel needs the administrator "
                              "password to give it back to its owner"));
            return;
        }
        TrashedItem state = itemOf(entry, entry.moves.back().from);
        state.restored = true;
        restoreState_.insert_or_assign(original, std::move(state));
        note(original, tr("Left by an interrupted operation: put back in its place"));
    }

    /// In the Trash (or where an earlier removal left it): the history learns where. A record naming a place in
    /// the staging folder that the item has left since learns where it went.
    void recoverInTrash(const Entry& entry, const std::string& where) {
        const std::string& original = entry.originalPath;
        const auto left = std::find_if(entry.moves.rbegin(), entry.moves.rend(), [&](const auto& move) {
            const auto recorded = recordedItems_.find(move.from);
            return recorded != recordedItems_.end() && recorded->second == original && !exists(move.from) &&
                   (isInside(move.from, folder_) || !otherStagingRoot(move.from, id_).empty());
        });
        if (restoring()) {
            keep(entry, itemOf(entry, where));
        } else if (left != entry.moves.rend() && !knownPlaces_.count(where)) {
            relocated_[left->from] = where;
        } else if (!knownPlaces_.count(where)) {
            keep(entry, itemOf(entry, where));
            note(original, tr("Left by an interrupted operation in the Trash: restore it from History"));
        }
    }

    /// An item in the staging folder goes back to its place when that is free and this user can put it back as it
    /// was; else to the Trash, or it stays where it lies, recorded either way.
    void recoverStaged(const Entry& entry, const std::string& place) {
        const std::string& original = entry.originalPath;
        handled_.insert(place);
        if (auto refusal = engine_.guardian.refusal(original)) {
            note(original, tr("Left in %@: %@", place, *refusal));
            return;
        }
        if (stranded(place, original)) return keep(entry, itemOf(entry, place));
        struct stat st {};
        const bool asItWas = entry.described && ::lstat(place.c_str(), &st) == 0 && st.st_uid == entry.ownerUID &&
                             st.st_gid == entry.ownerGID && entry.ownerUID == ::getuid();
        if (!exists(original) && asItWas && canWrite(PathText::deletingLastComponent(original))) {
            try {
                engine_.moveNoted(Kind::item, original, {place, original, false, false});
                note(original, tr("Left by an interrupted operation: put back in its place"));
                if (restoring()) {
                    TrashedItem state = itemOf(entry, place);
                    state.restored = true;
                    restoreState_.insert_or_assign(original, std::move(state));
                }
                return;
            } catch (const std::exception&) {
            }
        }
        TrashedItem item = itemOf(entry, place);
        try {
            item.trashPath = engine_.trashNoted(place, original, Kind::item);
            note(original, tr("Left by an interrupted operation: moved to the Trash, restore it from History"));
        } catch (const std::exception& error) {
            note(original, tr("Left in %@: %@", place, error.what()));
        }
        keep(entry, std::move(item));
    }

    /// A recorded item that still lies in the staging folder (its restore was cancelled, or the Trash refused it)
    /// goes on to the Trash; its record learns where.
    void sendOn(const std::string& place, const std::string& original) {
        handled_.insert(place);
        if (stranded(place, original)) return;
        try {
            relocated_[place] = engine_.trashNoted(place, original, Kind::item);
            note(original, tr("Left by an interrupted operation: moved to the Trash, restore it from History"));
        } catch (const std::exception& error) {
            note(original, tr("Left in %@: %@", place, error.what()));
        }
    }

    /// Whatever else lies in the folder was not (or no longer) noted: back to its place where the layout tells it,
    /// else to the Trash with a record.
    void walk(const std::string& dir, int depth) {
        auto names = FileProbe::listing(dir);
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            const std::string path = dir + "/" + name;
            if (depth == 0 && name == "journal.log") continue;
            if (depth < 2 && FileProbe::isRealDirectory(path) && isLayoutFolder(name)) {
                walk(path, depth + 1);
                continue;
            }
            if (handled_.count(path)) continue;
            if (knownPlaces_.count(path)) {
                if (const auto recorded = recordedItems_.find(path); recorded != recordedItems_.end())
                    sendOn(path, recorded->second);
                continue;
            }
            if (const auto slotItem = restoreSlotEntry(dir, depth, name, path)) {
                recoverStaged(*slotItem, path);
                continue;
            }
            handled_.insert(path);
            const Snapshot now = snapshotOf(path);
            Entry entry{Kind::item, path, path, now.size, now.uid, now.gid};
            TrashedItem item = itemOf(entry, path);
            if (stranded(path, path)) {
                found_.push_back(std::move(item));
                continue;
            }
            try {
                item.trashPath = engine_.trashNoted(path, path, Kind::item, entry);
                note(path, tr("Found after an interrupted operation: moved to the Trash, restore it from History"));
            } catch (const std::exception& error) {
                note(path, tr("Left in %@: %@", path, error.what()));
            }
            found_.push_back(std::move(item));
        }
    }

    /// For a restore's layout, <i>/<name>: the entry of the record's i-th item when that is named so.
    std::optional<Entry> restoreSlotEntry(const std::string& dir, int depth, const std::string& name,
                                          const std::string& path) const {
        const std::string slot = PathText::lastComponent(dir);
        if (!restoring() || depth != 1 || slot.empty() || slot.size() >= 10 ||
            !std::all_of(slot.begin(), slot.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stoul(slot) >= target_->items.size())
            return std::nullopt;
        const TrashedItem& item = target_->items[std::stoul(slot)];
        if (item.restored || PathText::lastComponent(item.originalPath) != name) return std::nullopt;
        return Entry{Kind::item,    path,          item.originalPath, item.sizeBytes,
                     item.ownerUID, item.ownerGID, item.reducedSize};
    }

    /// The records learn where their items are now: a restore's own record, and any whose items went on from the
    /// staging folder.
    bool updateRecords() {
        for (auto& record : stored_) {
            const HistoryRecord before = record;
            bool changed = false;
            for (auto& item : record.items) {
                if (item.restored) continue;
                if (const auto moved = relocated_.find(item.trashPath); moved != relocated_.end()) {
                    item.trashPath = moved->second;
                    changed = true;
                }
                if (!restoring() || record.id != target_->id) continue;
                const auto state = restoreState_.find(item.originalPath);
                if (state == restoreState_.end()) continue;
                if (state->second.restored) {
                    item.restored = true;
                    changed = true;
                } else if (item.trashPath != state->second.trashPath) {
                    item.trashPath = state->second.trashPath;
                    changed = true;
                }
                restoreState_.erase(state);
            }
            if (!changed) continue;
            try {
                // Into the record as stored now: a restore may have changed it since it was read.
                engine_.history.update(record, [&](HistoryRecord& current) { current.applyChanges(before, record); });
                touched_.insert(record.id);
            } catch (const std::exception& error) {
                note(tr("History"), tr("Automatic restore unavailable: %@", error.what()));
                return false;
            }
        }
        return true;
    }

    /// What this run moved and no record names gets a record: the one the run meant to write, where it did not
    /// get to write it, so that a later recovery finds it written.
    bool recordFound() {
        for (auto& [path, state] : restoreState_)
            if (!state.restored && !knownPlaces_.count(state.trashPath)) found_.push_back(std::move(state));
        if (found_.empty()) return true;
        std::sort(found_.begin(), found_.end(), [](const TrashedItem& a, const TrashedItem& b) {
            return Unicode::plainLess(a.originalPath, b.originalPath);
        });
        const Date now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
        const UUID id = journal_.writes && !writesStored_ ? *journal_.writes : UUID::random();
        try {
            engine_.history.upsert(
                HistoryRecord{id, now, journal_.title.value_or(tr("Interrupted operation")), std::move(found_)});
        } catch (const std::exception& error) {
            note(tr("History"), tr("Automatic restore unavailable: %@", error.what()));
            return false;
        }
        return true;
    }

    UninstallEngine& engine_;
    const std::string folder_;
    const std::string id_;
    const StagingJournal::Contents& journal_;
    std::vector<OperationFailure>& notes_;
    std::set<UUID>& touched_;

    std::vector<HistoryRecord> stored_;
    const HistoryRecord* target_ = nullptr;            ///< the record a restore worked on
    bool writesStored_ = false;                        ///< the history holds the record the run writes
    std::set<std::string> knownPlaces_;                ///< where the history says items of the run lie
    std::set<std::string> namedPlaces_;                ///< every place the history names, of items put back too
    std::map<std::string, std::string> recordedItems_; ///< the original place of the items lying there
    std::map<std::string, std::string> relocated_;     ///< recorded items moved on from the staging folder: where to
    std::vector<TrashedItem> found_;                   ///< items now in the Trash (or left where they lie), to record
    std::map<std::string, TrashedItem> restoreState_;  ///< a restore's items by original path: where they are now
    std::set<std::string> handled_;                    ///< places in the staging folder accounted for
    bool waiting_ = false;                             ///< an item waits for the administrator password
};

std::set<UUID> UninstallEngine::recoverStaging(const std::string& ownStaging, std::vector<OperationFailure>& notes) {
    std::set<UUID> touched;
    const std::string root = context.appDataDirectory() + "/Staging";
    auto names = FileProbe::listingIfReadable(root);
    if (!names) return touched;
    std::sort(names->begin(), names->end());
    for (const std::string& name : *names)
        if (const std::string folder = root + "/" + name; folder != ownStaging)
            recoverStagingFolder(folder, notes, touched);
    removeEmptyFolders(root, false);
    return touched;
}

void UninstallEngine::recoverStagingFolder(const std::string& folder, std::vector<OperationFailure>& notes,
                                           std::set<UUID>& touched) {
    if (!FileProbe::isRealDirectory(folder)) return;
    auto lock = StagingJournal::claim(folder);
    if (!lock) return; // an operation of another engine is using it
    const auto journal = StagingJournal::read(folder);
    if (!journal && FileProbe::listing(folder).empty()) {
        ::rmdir(folder.c_str()); // made by an engine that has not started its journal yet: it makes it again
        return;
    }
    // Without a journal, whatever lies in the folder is recovered by its layout alone. Its moves are noted in its
    // own journal, so the current call's journal waits meanwhile.
    const StagingJournal::Contents contents = journal.value_or(StagingJournal::Contents{});
    auto ownJournal = std::exchange(
        journal_, StagingJournal::resume(folder, std::move(*lock), contents.title.value_or(tr("Interrupted operation")),
                                         contents.record, contents.writes));
    const bool ownRecorded = recorded_;
    const bool ownUnsettled = std::exchange(unsettled_, false);
    // Handovers found earlier for this folder are found again, as it is now.
    std::erase_if(handovers_, [&](const PendingHandover& pending) { return pending.folder == folder; });
    recorded_ = FolderRecovery(*this, folder, contents, notes, touched).run();
    const std::string id = PathText::lastComponent(folder);
    std::vector<std::string> otherRoots;
    for (const auto& entry : contents.entries)
        if (const std::string other = otherStagingRoot(entry.place, id);
            isOtherStagingRoot(other) && std::find(otherRoots.begin(), otherRoots.end(), other) == otherRoots.end())
            otherRoots.push_back(other);
    auto ownRoots = std::exchange(otherStagingRoots_, std::move(otherRoots));
    removeEmptyFolders(folder);
    for (const auto& other : otherStagingRoots_) {
        removeEmptyFolders(other);
        removeEmptyFolders(PathText::deletingLastComponent(other), false); // "Morvanel Staging"
    }
    endJournal(); // removed with its folder once nothing is left in it
    journal_ = std::move(ownJournal);
    otherStagingRoots_ = std::move(ownRoots);
    recorded_ = ownRecorded;
    unsettled_ = ownUnsettled;
}

void UninstallEngine::handOver(PendingHandover pending) {
    const auto same = std::find_if(handovers_.begin(), handovers_.end(), [&](const PendingHandover& other) {
        return other.handover.path == pending.handover.path;
    });
    if (same != handovers_.end())
        *same = std::move(pending);
    else
        handovers_.push_back(std::move(pending));
}

std::vector<PrivilegedScript::Handover> UninstallEngine::takeHandovers() {
    std::vector<PrivilegedScript::Handover> out;
    for (const auto& pending : handovers_) out.push_back(pending.handover);
    handedOver_ = std::exchange(handovers_, {});
    return out;
}

std::set<UUID> UninstallEngine::settleHandovers(const PrivilegedScript::Answers* answers, size_t first,
                                                std::vector<OperationFailure>& notes) {
    std::set<UUID> touched;
    auto taken = std::exchange(handedOver_, {});
    if (!answers) { // the script did not run: they wait for the next one
        for (auto& pending : taken) handOver(std::move(pending));
        return touched;
    }
    // Each folder whose items were handed over is recovered again, now that this user may move them on.
    std::vector<std::string> folders;
    for (size_t k = 0; k < taken.size(); ++k) {
        const auto answer = answers->find(static_cast<int64_t>(first + k));
        if (answer == answers->end() || answer->second) continue;
        if (std::find(folders.begin(), folders.end(), taken[k].folder) == folders.end())
            folders.push_back(taken[k].folder);
    }
    for (const auto& folder : folders) recoverStagingFolder(folder, notes, touched);
    return touched;
}

} // namespace morvanel
