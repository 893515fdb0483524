#include "MorvanelCore/Removal/UninstallEngine.h"

#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Removal/StagingJournal.h"
#include "MorvanelCore/Support/Localization.h"
#include "MorvanelCore/Support/PathText.h"
#include "MorvanelCore/Support/Unicode.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace morvanel {
namespace {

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

/// The staging folder an operation made on another file system for items that lie there: the path up to and
/// including `.Trash-<uid>/Morvanel Staging/<id>`, or empty when `place` lies in none of `id`.
std::string otherStagingRoot(const std::string& place, const std::string& id) {
    const std::string marker = "/.Trash-" + std::to_string(::getuid()) + "/Morvanel Staging/" + id + "/";
    const auto at = place.find(marker);
    return at == std::string::npos ? std::string() : place.substr(0, at + marker.size() - 1);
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
                                         contents.record));
    const bool ownRecorded = recorded_;
    recorded_ = recoverFolder(folder, contents, notes, touched);
    const std::string id = PathText::lastComponent(folder);
    std::set<std::string> otherRoots;
    for (const auto& entry : contents.entries)
        if (const std::string other = otherStagingRoot(entry.place, id); !other.empty()) otherRoots.insert(other);
    removeEmptyFolders(folder);
    for (const auto& other : otherRoots) {
        removeEmptyFolders(other);
        removeEmptyFolders(PathText::deletingLastComponent(other), false); // "Morvanel Staging"
    }
    endJournal(); // removed with its folder once nothing is left in it
    journal_ = std::move(ownJournal);
    recorded_ = ownRecorded;
}

bool UninstallEngine::recoverFolder(const std::string& folder, const StagingJournal::Contents& journal,
                                    std::vector<OperationFailure>& notes, std::set<UUID>& touched) {
    using Kind = StagingJournal::Kind;
    using Entry = StagingJournal::Entry;
    const std::string id = PathText::lastComponent(folder);
    // Only what lies in this operation's own staging folders is moved from there.
    auto ours = [&](const std::string& place) {
        if (place.find('\0') != std::string::npos || hasDotComponent(place)) return false;
        return isInside(place, folder) || !otherStagingRoot(place, id).empty();
    };
    std::vector<HistoryRecord> stored;
    try {
        stored = history.read();
    } catch (const std::exception& error) {
        // What the history knows is not known now: the folder waits, untouched, for a later run (said once).
        const OperationFailure note{tr("History"), tr("Automatic restore unavailable: %@", error.what())};
        if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(note);
        return false;
    }
    std::set<std::string> knownPlaces; // where the history says items lie, or lay before they were restored
    for (const auto& record : stored)
        for (const auto& item : record.items) knownPlaces.insert(item.trashPath);
    const HistoryRecord* target = nullptr;
    if (journal.record)
        for (const auto& record : stored)
            if (record.id == *journal.record) target = &record;
    const bool restoring = target != nullptr;

    std::vector<TrashedItem> found;                  // items now in the Trash (or left where they lie), to record
    std::map<std::string, TrashedItem> restoreState; // a restore's items by original path: where they are now
    std::set<std::string> handled;                   // places in the staging folder accounted for

    auto itemOf = [](const Entry& entry, std::string where) {
        TrashedItem item{entry.originalPath, std::move(where), entry.sizeBytes, entry.ownerUID, entry.ownerGID, false,
                         std::nullopt};
        if (!entry.described) { // its own note was lost: as it is now
            const Snapshot now = snapshotOf(item.trashPath);
            item.sizeBytes = now.size;
            item.ownerUID = now.uid;
            item.ownerGID = now.gid;
        }
        return item;
    };
    auto keep = [&](const Entry& entry, TrashedItem item) {
        if (entry.reducedSize && exists(entry.originalPath) &&
            FileProbe::allocatedSize(entry.originalPath) == *entry.reducedSize)
            item.reducedSize = entry.reducedSize; // its reduced copy stands in its place
        if (restoring)
            restoreState.insert_or_assign(entry.originalPath, std::move(item));
        else
            found.push_back(std::move(item));
    };
    // An item in the staging folder goes back to its place when that is free and this user can put it back as it
    // was; else to the Trash, or it stays where it lies, recorded either way.
    auto recoverStaged = [&](const Entry& entry, const std::string& place) {
        const std::string& original = entry.originalPath;
        handled.insert(place);
        if (auto refusal = guardian.refusal(original)) {
            notes.push_back({original, tr("Left in %@: %@", place, *refusal)});
            return;
        }
        struct stat st {};
        const bool asItWas = entry.described && ::lstat(place.c_str(), &st) == 0 && st.st_uid == entry.ownerUID &&
                             st.st_gid == entry.ownerGID && entry.ownerUID == ::getuid();
        if (!exists(original) && asItWas && canWrite(PathText::deletingLastComponent(original))) {
            try {
                moveNoted(Kind::item, original, {place, original, false, false});
                notes.push_back({original, tr("Left by an interrupted operation: put back in its place")});
                if (restoring) {
                    TrashedItem state = itemOf(entry, place);
                    state.restored = true;
                    restoreState.insert_or_assign(original, std::move(state));
                }
                return;
            } catch (const std::exception&) {
            }
        }
        TrashedItem item = itemOf(entry, place);
        try {
            item.trashPath = trashNoted(place, original, Kind::item);
            notes.push_back(
                {original, tr("Left by an interrupted operation: moved to the Trash, restore it from History")});
        } catch (const std::exception& error) {
            notes.push_back({original, tr("Left in %@: %@", place, error.what())});
        }
        keep(entry, std::move(item));
    };

    for (const auto& entry : journal.entries) {
        const std::string& original = entry.originalPath;
        for (const auto& move : entry.moves) settleCrossing(move);
        if (entry.kind == Kind::scratch) {
            std::error_code ec;
            if (ours(entry.place) && isInside(entry.place, folder)) std::filesystem::remove_all(entry.place, ec);
            continue;
        }
        // Places the Trash reserved for a move that was not made, or that an item has left since.
        for (const auto& move : entry.moves) {
            if (move.intoTrash && !move.to.empty() && !exists(move.to)) trash->forget(move.to);
            if (move.outOfTrash && !exists(move.from)) trash->forget(move.from);
        }
        // Where the item is: its last noted move was made when it lies at the move's end and not at its start. A
        // move back to its place, or one that may copy across file systems, leaves it at its start while that
        // exists: whatever lies at the end then is not (or not yet) the item.
        std::optional<std::string> where;
        if (entry.moves.empty()) {
            if (exists(original)) where = original;
        } else {
            const auto& last = entry.moves.back();
            if (exists(last.from) && (last.to == original || !last.via.empty()))
                where = last.from;
            else if (!last.to.empty() && exists(last.to))
                where = last.to;
            else if (exists(last.from))
                where = last.from;
        }
        if (entry.kind == Kind::replaced) {
            // What a restore moved aside from the item's place: it goes to the Trash as before.
            if (where && *where != original && ours(*where)) {
                handled.insert(*where);
                try {
                    trashNoted(*where, original, Kind::replaced);
                } catch (const std::exception&) {
                }
            }
            continue;
        }
        if (!where) {
            const bool known = std::any_of(entry.moves.begin(), entry.moves.end(), [&](const auto& move) {
                return knownPlaces.count(move.from) || knownPlaces.count(move.to);
            });
            if (!known) notes.push_back({original, tr("Left by an interrupted operation: no longer found")});
            continue;
        }
        if (*where == original) {
            // Not moved, or back in its place: for a restore, only an item that came out of the Trash or the
            // staging folder into its place is restored.
            const bool cameBack = !entry.moves.empty() && entry.moves.back().to == original;
            if (restoring && cameBack) {
                TrashedItem state = itemOf(entry, entry.moves.back().from);
                state.restored = true;
                restoreState.insert_or_assign(original, std::move(state));
                notes.push_back({original, tr("Left by an interrupted operation: put back in its place")});
            }
            continue;
        }
        if (!ours(*where)) {
            // In the Trash (or where an earlier removal left it): the history learns where.
            if (restoring) {
                keep(entry, itemOf(entry, *where));
            } else if (!knownPlaces.count(*where)) {
                keep(entry, itemOf(entry, *where));
                notes.push_back(
                    {original, tr("Left by an interrupted operation in the Trash: restore it from History")});
            }
            continue;
        }
        if (knownPlaces.count(*where)) { // the history knows where it lies
            handled.insert(*where);
            continue;
        }
        recoverStaged(entry, *where);
    }

    // Whatever else lies in the folder was not (or no longer) noted: back to its place where the layout tells it,
    // else to the Trash with a record.
    const std::function<void(const std::string&, int)> walk = [&](const std::string& dir, int depth) {
        auto names = FileProbe::listing(dir);
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            const std::string path = dir + "/" + name;
            if (depth == 0 && name == "journal.log") continue;
            if (depth < 2 && FileProbe::isRealDirectory(path) && isLayoutFolder(name)) {
                walk(path, depth + 1);
                continue;
            }
            if (handled.count(path) || knownPlaces.count(path)) continue;
            const Snapshot now = snapshotOf(path);
            Entry entry{Kind::item, path, path, now.size, now.uid, now.gid, std::nullopt, {}, true};
            // A restore's layout names the record's item: <i>/<name>.
            const std::string slot = PathText::lastComponent(dir);
            if (restoring && depth == 1 && !slot.empty() &&
                std::all_of(slot.begin(), slot.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                slot.size() < 10 && std::stoul(slot) < target->items.size()) {
                const TrashedItem& item = target->items[std::stoul(slot)];
                if (!item.restored && PathText::lastComponent(item.originalPath) == name) {
                    entry = {Kind::item,    path,          item.originalPath, item.sizeBytes,
                             item.ownerUID, item.ownerGID, item.reducedSize,  {},
                             true};
                    recoverStaged(entry, path);
                    continue;
                }
            }
            handled.insert(path);
            TrashedItem item = itemOf(entry, path);
            try {
                item.trashPath = trashNoted(path, path, Kind::item, entry);
                notes.push_back(
                    {path, tr("Found after an interrupted operation: moved to the Trash, restore it from History")});
            } catch (const std::exception& error) {
                notes.push_back({path, tr("Left in %@: %@", path, error.what())});
            }
            found.push_back(std::move(item));
        }
    };
    walk(folder, 0);

    // A restore's record learns where its items are now; any other run gets a record of its own.
    if (restoring && !restoreState.empty()) {
        HistoryRecord updated = *target;
        bool changed = false;
        for (auto& item : updated.items) {
            const auto state = restoreState.find(item.originalPath);
            if (state == restoreState.end() || item.restored) continue;
            if (state->second.restored) {
                item.restored = true;
                changed = true;
            } else if (item.trashPath != state->second.trashPath) {
                item.trashPath = state->second.trashPath;
                changed = true;
            }
            restoreState.erase(state);
        }
        if (changed) {
            try {
                // Into the record as stored now: a restore may have changed it since it was read.
                history.update(updated, [&](HistoryRecord& current) { current.applyChanges(*target, updated); });
                touched.insert(updated.id);
            } catch (const std::exception& error) {
                notes.push_back({tr("History"), tr("Automatic restore unavailable: %@", error.what())});
                return false;
            }
        }
        for (auto& [path, state] : restoreState)
            if (!state.restored && !knownPlaces.count(state.trashPath)) found.push_back(std::move(state));
    }
    if (found.empty()) return true;
    std::sort(found.begin(), found.end(), [](const TrashedItem& a, const TrashedItem& b) {
        return Unicode::plainLess(a.originalPath, b.originalPath);
    });
    const Date now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    try {
        history.upsert(
            HistoryRecord{UUID::random(), now, journal.title.value_or(tr("Interrupted operation")), std::move(found)});
    } catch (const std::exception& error) {
        notes.push_back({tr("History"), tr("Automatic restore unavailable: %@", error.what())});
        return false;
    }
    return true;
}

} // namespace morvanel
