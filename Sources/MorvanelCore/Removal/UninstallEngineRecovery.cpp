#include "MorvanelCore/Removal/UninstallEngine.h"

#include "MorvanelCore/Platform/FileProbe.h"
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
/// user's, reached by no link, in the trash folder at the top of a file system.
bool isOtherStagingRoot(const std::string& other) {
    if (other.empty() || other.find('\0') != std::string::npos || FileProbe::resolvedTarget(other) != other)
        return false;
    struct stat own {
    }, topStat{};
    if (::lstat(other.c_str(), &own) != 0 || !S_ISDIR(own.st_mode) || own.st_uid != ::getuid()) return false;
    const std::string top = PathText::deletingLastComponent(
        PathText::deletingLastComponent(PathText::deletingLastComponent(other))); // above .Trash-<uid>
    return ::lstat(top.c_str(), &topStat) == 0 && FileProbe::topFolder(top, topStat.st_dev) == top;
}

/// The staging folder of the run of `folder` that `place` really lies in: `folder` itself, or the one the run made
/// at the top of another file system; empty when it lies in neither.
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
    const bool ownUnsettled = std::exchange(unsettled_, false);
    recorded_ = recoverFolder(folder, contents, notes, touched);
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

bool UninstallEngine::recoverFolder(const std::string& folder, const StagingJournal::Contents& journal,
                                    std::vector<OperationFailure>& notes, std::set<UUID>& touched) {
    using Kind = StagingJournal::Kind;
    using Entry = StagingJournal::Entry;
    const std::string id = PathText::lastComponent(folder);
    // Only what really lies in this operation's own staging folders is moved from there (or removed).
    auto ours = [&](const std::string& place) { return !stagingRootOf(place, folder).empty(); };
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
    std::map<std::string, std::string> recordedItems; // where unrestored items lie by the history: their places
    for (const auto& record : stored)
        for (const auto& item : record.items) {
            knownPlaces.insert(item.trashPath);
            if (!item.restored) recordedItems.emplace(item.trashPath, item.originalPath);
        }
    std::map<std::string, std::string> relocated; // recorded items moved on from the staging folder: where to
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

    // A recorded item that still lies in the staging folder (its restore was cancelled, or the Trash refused it)
    // goes on to the Trash; its record learns where.
    auto sendOn = [&](const std::string& place, const std::string& original) {
        handled.insert(place);
        try {
            relocated[place] = trashNoted(place, original, Kind::item);
            notes.push_back(
                {original, tr("Left by an interrupted operation: moved to the Trash, restore it from History")});
        } catch (const std::exception& error) {
            notes.push_back({original, tr("Left in %@: %@", place, error.what())});
        }
    };

    for (const auto& entry : journal.entries) {
        const std::string& original = entry.originalPath;
        for (size_t m = 0; m < entry.moves.size(); ++m) settleCrossing(entry.moves[m], m + 1 < entry.moves.size());
        if (entry.kind == Kind::scratch) {
            std::error_code ec;
            if (ours(entry.place)) std::filesystem::remove_all(entry.place, ec); // in either staging folder
            continue;
        }
        // Places the Trash reserved for a move that was not made, or that an item has left since.
        for (const auto& move : entry.moves) {
            if (move.intoTrash && !move.to.empty() && !exists(move.to)) forget(move.to);
            if (move.outOfTrash && !exists(move.from)) forget(move.from);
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
        if (!where && entry.movesLost) {
            // Some of its notes could not be read: it is looked for wherever the journal names a place for it.
            std::vector<std::string> places(entry.reached.rbegin(), entry.reached.rend());
            for (auto move = entry.moves.rbegin(); move != entry.moves.rend(); ++move)
                places.insert(places.end(), {move->to, move->from});
            places.push_back(entry.place);
            for (const auto& place : places)
                if (!place.empty() && place != original && exists(place)) {
                    where = place;
                    break;
                }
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
        const bool namesStaging = isInside(*where, folder) || !otherStagingRoot(*where, id).empty();
        if (!ours(*where) && namesStaging) {
            // Named as in the staging folder, but through a link or in a folder merely named like it: nothing the
            // engine put there.
            notes.push_back({original, tr("Left by an interrupted operation: no longer found")});
            continue;
        }
        if (!ours(*where)) {
            // In the Trash (or where an earlier removal left it): the history learns where. A record naming a
            // place in the staging folder that the item has left since learns where it went.
            const auto left = std::find_if(entry.moves.rbegin(), entry.moves.rend(), [&](const auto& move) {
                const auto recorded = recordedItems.find(move.from);
                return recorded != recordedItems.end() && recorded->second == original && !exists(move.from) &&
                       (isInside(move.from, folder) || !otherStagingRoot(move.from, id).empty());
            });
            if (restoring) {
                keep(entry, itemOf(entry, *where));
            } else if (left != entry.moves.rend() && !knownPlaces.count(*where)) {
                relocated[left->from] = *where;
            } else if (!knownPlaces.count(*where)) {
                keep(entry, itemOf(entry, *where));
                notes.push_back(
                    {original, tr("Left by an interrupted operation in the Trash: restore it from History")});
            }
            continue;
        }
        if (knownPlaces.count(*where)) { // the history knows where it lies
            handled.insert(*where);
            if (const auto recorded = recordedItems.find(*where); recorded != recordedItems.end())
                sendOn(*where, recorded->second);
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
            if (handled.count(path)) continue;
            if (knownPlaces.count(path)) {
                if (const auto recorded = recordedItems.find(path); recorded != recordedItems.end())
                    sendOn(path, recorded->second);
                continue;
            }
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

    // The records learn where their items are now: a restore's own record, and any whose items went on from the
    // staging folder; what any other run moved gets a record of its own.
    for (auto& record : stored) {
        const HistoryRecord before = record;
        bool changed = false;
        for (auto& item : record.items) {
            if (item.restored) continue;
            if (const auto moved = relocated.find(item.trashPath); moved != relocated.end()) {
                item.trashPath = moved->second;
                changed = true;
            }
            if (!restoring || record.id != target->id) continue;
            const auto state = restoreState.find(item.originalPath);
            if (state == restoreState.end()) continue;
            if (state->second.restored) {
                item.restored = true;
                changed = true;
            } else if (item.trashPath != state->second.trashPath) {
                item.trashPath = state->second.trashPath;
                changed = true;
            }
            restoreState.erase(state);
        }
        if (!changed) continue;
        try {
            // Into the record as stored now: a restore may have changed it since it was read.
            history.update(record, [&](HistoryRecord& current) { current.applyChanges(before, record); });
            touched.insert(record.id);
        } catch (const std::exception& error) {
            notes.push_back({tr("History"), tr("Automatic restore unavailable: %@", error.what())});
            return false;
        }
    }
    for (auto& [path, state] : restoreState)
        if (!state.restored && !knownPlaces.count(state.trashPath)) found.push_back(std::move(state));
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
