#include "MorvanelCore/Removal/UninstallEngine.h"

#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Removal/StagingJournal.h"
#include "MorvanelCore/Support/Localization.h"
#include "MorvanelCore/Support/PathText.h"
#include "MorvanelCore/Support/Unicode.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace

std::set<UUID> UninstallEngine::recoverStaging(const std::string& ownStaging, std::vector<OperationFailure>& notes) {
    std::set<UUID> touched;
    const std::string root = context.appDataDirectory() + "/Staging";
    auto names = FileProbe::listingIfReadable(root);
    if (!names) return touched;
    std::sort(names->begin(), names->end());
    for (const std::string& name : *names) {
        const std::string folder = root + "/" + name;
        if (folder == ownStaging || !FileProbe::isRealDirectory(folder)) continue;
        const auto lock = StagingJournal::claim(folder);
        if (!lock) continue; // an operation of another engine is using it
        const auto journal = StagingJournal::read(folder);
        if (!journal) continue;                                         // not ours to judge
        if (!recoverFolder(folder, *journal, notes, touched)) continue; // kept for a later run
        ::unlink(StagingJournal::fileIn(folder).c_str());
        std::set<std::string> otherRoots;
        for (const auto& entry : journal->entries)
            if (const std::string other = otherStagingRoot(entry.place, name); !other.empty()) otherRoots.insert(other);
        removeEmptyFolders(folder);
        removeEmptyFolders(folder, false);
        for (const auto& other : otherRoots) {
            removeEmptyFolders(other);
            removeEmptyFolders(PathText::deletingLastComponent(other), false); // "Morvanel Staging"
        }
    }
    removeEmptyFolders(root, false);
    return touched;
}

bool UninstallEngine::recoverFolder(const std::string& folder, const StagingJournal::Contents& journal,
                                    std::vector<OperationFailure>& notes, std::set<UUID>& touched) {
    using Kind = StagingJournal::Kind;
    const std::string id = PathText::lastComponent(folder);
    // Only what lies in this operation's own staging folders is touched.
    auto ours = [&](const std::string& place) {
        if (place.find('\0') != std::string::npos || hasDotComponent(place)) return false;
        return isInside(place, folder) || !otherStagingRoot(place, id).empty();
    };
    std::vector<HistoryRecord> stored = history.load();
    std::set<std::string> recordedPlaces;
    for (const auto& record : stored)
        for (const auto& item : record.items) recordedPlaces.insert(item.trashPath);

    std::vector<TrashedItem> found;                  // items now in the Trash (or left where they lie), to record
    std::map<std::string, TrashedItem> restoreState; // a restore's items by original path: where they are now
    auto itemOf = [](const StagingJournal::Entry& entry, std::string where) {
        return TrashedItem{entry.originalPath, std::move(where), entry.sizeBytes, entry.ownerUID, entry.ownerGID, false,
                           std::nullopt};
    };

    for (const auto& entry : journal.entries) {
        // An item with no place in the staging folder went to the Trash straight from its own place.
        const bool straightToTrash = entry.kind == Kind::item && entry.place.empty();
        if (!straightToTrash && !ours(entry.place)) continue;
        const std::string& original = entry.originalPath;
        if (entry.kind == Kind::scratch) {
            std::error_code ec;
            if (isInside(entry.place, folder)) std::filesystem::remove_all(entry.place, ec);
            continue;
        }
        if (entry.kind == Kind::replaced) {
            if (exists(entry.place)) {
                try {
                    trash->trashAs(entry.place, original);
                } catch (const std::exception&) {
                }
            }
            continue;
        }
        if (straightToTrash || !exists(entry.place)) {
            // It moved on: to its place (a restore's script put it there), or to the Trash before any record.
            if (journal.record) {
                TrashedItem state = itemOf(entry, entry.trashPath.value_or(""));
                state.restored = !entry.trashPath && exists(original);
                if (state.restored)
                    notes.push_back({original, tr("Left by an interrupted operation: put back in its place")});
                if (state.restored || (entry.trashPath && exists(*entry.trashPath)))
                    restoreState.emplace(original, std::move(state));
            } else if (entry.trashPath && exists(*entry.trashPath) && !recordedPlaces.count(*entry.trashPath)) {
                found.push_back(itemOf(entry, *entry.trashPath));
                if (entry.reducedSize && exists(original) && FileProbe::allocatedSize(original) == *entry.reducedSize)
                    found.back().reducedSize = entry.reducedSize; // its reduced copy stands in its place
                notes.push_back(
                    {original, tr("Left by an interrupted operation in the Trash: restore it from History")});
            }
            continue;
        }
        if (recordedPlaces.count(entry.place)) continue; // the history knows where it lies
        if (auto refusal = guardian.refusal(original)) {
            notes.push_back({original, tr("Left in %@: %@", entry.place, *refusal)});
            continue;
        }
        // Back to its place when that is free and this user can put it back as it was; else to the Trash.
        struct stat st {};
        const bool asItWas = ::lstat(entry.place.c_str(), &st) == 0 && st.st_uid == entry.ownerUID &&
                             st.st_gid == entry.ownerGID && entry.ownerUID == ::getuid();
        if (!exists(original) && asItWas && canWrite(PathText::deletingLastComponent(original))) {
            try {
                moveItem(entry.place, original);
                notes.push_back({original, tr("Left by an interrupted operation: put back in its place")});
                if (journal.record) {
                    TrashedItem state = itemOf(entry, entry.place);
                    state.restored = true;
                    restoreState.emplace(original, std::move(state));
                }
                continue;
            } catch (const std::exception&) {
            }
        }
        TrashedItem item = itemOf(entry, entry.place);
        try {
            item.trashPath = trash->trashAs(entry.place, original);
            notes.push_back(
                {original, tr("Left by an interrupted operation: moved to the Trash, restore it from History")});
        } catch (const std::exception& error) {
            notes.push_back({original, tr("Left in %@: %@", entry.place, error.what())});
        }
        if (entry.reducedSize && exists(original) && FileProbe::allocatedSize(original) == *entry.reducedSize)
            item.reducedSize = entry.reducedSize; // its reduced copy stands in its place
        if (journal.record)
            restoreState.emplace(original, std::move(item));
        else
            found.push_back(std::move(item));
    }

    // A restore's record learns where its items are now; any other run gets a record of its own.
    if (journal.record && !restoreState.empty()) {
        auto record =
            std::find_if(stored.begin(), stored.end(), [&](const auto& r) { return r.id == *journal.record; });
        if (record != stored.end()) {
            HistoryRecord updated = *record;
            for (auto& item : updated.items) {
                const auto state = restoreState.find(item.originalPath);
                if (state == restoreState.end() || item.restored) continue;
                item.restored = state->second.restored;
                if (!item.restored) item.trashPath = state->second.trashPath;
                restoreState.erase(state);
            }
            try {
                history.upsert(updated);
                touched.insert(updated.id);
            } catch (const std::exception& error) {
                notes.push_back({tr("History"), tr("Automatic restore unavailable: %@", error.what())});
                return false;
            }
        }
        for (auto& [path, state] : restoreState)
            if (!state.restored) found.push_back(std::move(state));
    }
    if (found.empty()) return true;
    std::sort(found.begin(), found.end(), [](const TrashedItem& a, const TrashedItem& b) {
        return Unicode::plainLess(a.originalPath, b.originalPath);
    });
    const Date now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    try {
        history.upsert(HistoryRecord{UUID::random(), now, journal.title, std::move(found)});
    } catch (const std::exception& error) {
        notes.push_back({tr("History"), tr("Automatic restore unavailable: %@", error.what())});
        return false;
    }
    return true;
}

} // namespace morvanel
