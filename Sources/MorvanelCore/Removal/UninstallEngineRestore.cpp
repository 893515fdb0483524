#include "MorvanelCore/Removal/UninstallEngine.h"

#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Platform/SystemTrash.h"
#include "MorvanelCore/Removal/FileCopy.h"
#include "MorvanelCore/Removal/PrivilegedScript.h"
#include "MorvanelCore/Removal/StagingJournal.h"
#include "MorvanelCore/Support/Localization.h"
#include "MorvanelCore/Support/PathText.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace morvanel {

namespace {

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

/// Takes from the stored history where each item of `record` lies now and whether it is back (an ended run's
/// recovery or another restore, here or in another copy of the application, may have changed both since the
/// caller read it). Gives how many of the items asked for are back though the caller's copy did not say so.
int64_t followStored(HistoryRecord& record, const std::vector<HistoryRecord>& history,
                     const std::optional<std::set<std::string>>& only) {
    int64_t back = 0;
    for (const auto& stored : history) {
        if (stored.id != record.id) continue;
        for (auto& item : record.items)
            for (const auto& now : stored.items) {
                if (now.originalPath != item.originalPath) continue;
                if (now.restored && !item.restored && (!only || only->contains(item.originalPath))) ++back;
                item.restored = now.restored;
                item.trashPath = now.trashPath;
            }
    }
    return back;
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
    // The trash folder of another file system, at its top: .Trash-<uid>/files, .Trash/<uid>/files, and the
    // staging folder the engine keeps there; that trash folder must be this user's own real folder, at the top of
    // its file system.
    for (const std::string& marker :
         {"/.Trash-" + uid + "/files/", "/.Trash/" + uid + "/files/", "/.Trash-" + uid + "/Morvanel Staging/"}) {
        const auto at = physical.find(marker);
        if (at == std::string::npos) continue;
        const std::string top = at == 0 ? "/" : physical.substr(0, at);
        const std::string trashFolder = physical.substr(0, at + marker.size() - 1);
        const std::string owned = PathText::deletingLastComponent(trashFolder);
        struct stat st {
        }, topStat{};
        if (::lstat(owned.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
            ::lstat(top.c_str(), &topStat) == 0 && FileProbe::topFolder(top, topStat.st_dev) == top)
            return true;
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

RestoreReport UninstallEngine::restore(const HistoryRecord& original,
                                       const std::optional<std::set<std::string>>& only) {
    const std::string staging = newStagingPath();
    RestoreReport report;
    // What an ended run left may belong to this very record.
    recoverStaging(staging, report.failures);
    // The caller's copy may be old: where its items lie now, and which are back, is what the history says.
    HistoryRecord record = original;
    report.restored += followStored(record, history.read(), only);
    const HistoryRecord before = record;
    std::set<std::string> missing; // items reported "No longer in the Trash"
    // Only this call's own changes are stored, into the record as it is stored then.
    auto storeRecord = [&] {
        std::set<std::string> backMeanwhile;
        history.update(record, [&](HistoryRecord& stored) {
            stored.applyChanges(before, record);
            for (const auto& item : stored.items) // put back by another restore meanwhile
                if (item.restored && missing.contains(item.originalPath)) backMeanwhile.insert(item.originalPath);
        });
        recorded_ = true;
        std::erase_if(report.failures, [&](const OperationFailure& f) {
            return backMeanwhile.contains(f.path) && f.message == tr("No longer in the Trash");
        });
        report.restored += static_cast<int64_t>(backMeanwhile.size());
    };
    beginJournal(staging, record.title, record.id);
    using Kind = StagingJournal::Kind;
    const auto user = static_cast<uint32_t>(::getuid());
    struct Pending {
        size_t item;
        PrivilegedScript::RestoreEntry entry;
    };
    std::vector<Pending> pending;
    // Once an item left an earlier call's staging folder, recovering that folder may move on other items of this
    // record that waited there: the record follows them.
    auto followRecovery = [&](const std::set<UUID>& touched) {
        if (!touched.contains(record.id)) return;
        for (const auto& stored : history.load()) {
            if (stored.id != record.id || stored.items.size() != record.items.size()) continue;
            for (size_t k = 0; k < stored.items.size(); ++k) {
                TrashedItem& mine = record.items[k];
                const TrashedItem& now = stored.items[k];
                if (!mine.restored && !now.restored && mine.originalPath == now.originalPath &&
                    mine.trashPath != now.trashPath && !exists(mine.trashPath) && exists(now.trashPath))
                    mine.trashPath = now.trashPath;
            }
        }
    };

    for (size_t i = 0; i < record.items.size(); ++i) {
        TrashedItem& item = record.items[i];
        if (item.restored || (only && !only->contains(item.originalPath))) continue;
        if (auto refusal = restoreRefusal(item)) {
            report.failures.push_back({item.originalPath, std::move(*refusal)});
            continue;
        }
        if (!exists(item.trashPath)) {
            report.failures.push_back({item.originalPath, tr("No longer in the Trash")});
            missing.insert(item.originalPath);
            continue;
        }
        const bool occupied = exists(item.originalPath);
        if (occupied && !(item.reducedSize && FileProbe::allocatedSize(item.originalPath) == *item.reducedSize)) {
            report.failures.push_back({item.originalPath, tr("An item already exists at that path")});
            continue;
        }
        const std::string parent = PathText::deletingLastComponent(item.originalPath);
        const bool direct =
            item.ownerUID == user && canWrite(parent) && (!occupied || !FileProbe::needsAdmin(item.originalPath, user));
        // The journal's entries for the item and for the reduced copy standing in its place, with their moves.
        auto itemEntry = [&](std::string place, StagingJournal::Move move) {
            return StagingJournal::Entry{Kind::item,       std::move(place),  item.originalPath,
                                         item.sizeBytes,   item.ownerUID,     item.ownerGID,
                                         item.reducedSize, {std::move(move)}, true};
        };
        auto replacedEntry = [&](std::string place, std::vector<StagingJournal::Move> moves) {
            return StagingJournal::Entry{
                Kind::replaced, std::move(place), item.originalPath, 0, 0, 0, std::nullopt, std::move(moves), true};
        };
        if (direct) {
            std::optional<std::string> replacedAt;
            if (occupied) {
                try {
                    replacedAt =
                        trashNoted(item.originalPath, item.originalPath, Kind::replaced, replacedEntry("", {}));
                } catch (const std::exception& error) {
                    report.failures.push_back({item.originalPath, error.what()});
                    continue;
                }
            }
            try {
                FileCopy::makeFolders(parent);
                const std::string via = copyPlaceFor(item.originalPath);
                journal_->add({itemEntry("", {item.trashPath, item.originalPath, false, true, via})});
                moveItem(item.trashPath, item.originalPath, via);
                journal_->done(Kind::item, item.originalPath, item.originalPath);
                forget(item.trashPath);
                followRecovery(leftStaging(item.trashPath, staging));
                item.restored = true;
                ++report.restored;
            } catch (const std::exception& error) {
                if (replacedAt) {
                    try {
                        moveNoted(Kind::replaced, item.originalPath, {*replacedAt, item.originalPath, false, true});
                        forget(*replacedAt);
                    } catch (...) {
                    }
                }
                report.failures.push_back({item.originalPath, error.what()});
            }
            continue;
        }
        // Through the script: out of the Trash into this call's staging folder first, as the user; the one on the
        // file system of the item's place, so that the script's moves are renames.
        const std::string root = stagingRootFor(item.originalPath, staging);
        const std::string slot = root + "/" + std::to_string(i);
        const std::string place = slot + "/" + PathText::lastComponent(item.originalPath);
        const std::string aside = slot + "/reduced";
        try {
            const std::string via = copyPlaceFor(place);
            std::vector<StagingJournal::Entry> entries{itemEntry(place, {item.trashPath, place, false, true, via})};
            if (occupied) {
                const std::string asidePlace = aside + "/" + PathText::lastComponent(item.originalPath);
                entries.push_back(replacedEntry(asidePlace, {{item.originalPath, asidePlace, false, false}}));
            }
            journal_->add(entries);
            useStagingRoot(root);
            FileCopy::makeFolders(slot);
            moveItem(item.trashPath, place, via);
        } catch (const std::exception& error) {
            report.failures.push_back({item.originalPath, error.what()});
            continue;
        }
        journal_->done(Kind::item, item.originalPath, place);
        forget(item.trashPath);
        followRecovery(leftStaging(item.trashPath, staging));
        item.trashPath = place;
        pending.push_back({i,
                           {place, item.originalPath, item.ownerUID, item.ownerGID,
                            occupied ? std::optional<std::string>(aside) : std::nullopt}});
    }

    if (pending.empty()) {
        storeRecord();
        removeEmptyStaging(staging);
        endJournal();
        return report;
    }

    std::vector<PrivilegedScript::RestoreEntry> entries;
    for (const auto& p : pending) entries.push_back(p.entry);
    // An entry whose item left the staging folder for its place was put back, whatever the script answered.
    auto putBackOnDisk = [](const PrivilegedScript::RestoreEntry& entry) {
        return !exists(entry.source) && exists(entry.destination);
    };
    auto markRestored = [&](const Pending& p) {
        record.items[p.item].restored = true;
        ++report.restored;
        if (p.entry.aside) {
            try {
                trashNoted(*p.entry.aside + "/" + PathText::lastComponent(p.entry.destination), p.entry.destination,
                           Kind::replaced);
            } catch (...) {
            }
        }
    };
    // An item the script did not put back goes on to the Trash again, its record updated; where even that fails
    // it stays recorded in the staging folder, for a later run to move on.
    auto backToTrash = [&](const Pending& p) {
        if (!exists(p.entry.source)) return;
        try {
            record.items[p.item].trashPath = trashNoted(p.entry.source, p.entry.destination, Kind::item);
        } catch (const std::exception&) {
        }
    };
    // The script's moves, noted before it runs: each item from the staging folder to its place.
    try {
        for (const auto& p : pending)
            journal_->intent(Kind::item, p.entry.destination, {p.entry.source, p.entry.destination, false, false});
    } catch (const std::exception& error) {
        for (const auto& p : pending) {
            report.failures.push_back({p.entry.destination, error.what()});
            backToTrash(p);
        }
        storeRecord(); // the items not put back can be restored from where they are now
        removeEmptyStaging(staging);
        endJournal();
        return report;
    }
    std::string output;
    try {
        output = runner->run(PrivilegedScript::restore(entries, ::getuid(), ::getgid()),
                             tr("Morvanel needs to put the plugins back in the system folders."));
    } catch (const PrivilegedError&) {
        for (const auto& p : pending)
            if (putBackOnDisk(p.entry))
                markRestored(p);
            else
                backToTrash(p);
        storeRecord(); // the items not put back can be restored from where they are now
        removeEmptyStaging(staging);
        endJournal();
        throw;
    }
    const auto answers = PrivilegedScript::parse(output);
    for (size_t j = 0; j < pending.size(); ++j) {
        const auto answer = answers.find(static_cast<int64_t>(j));
        if ((answer != answers.end() && !answer->second) || putBackOnDisk(pending[j].entry)) {
            markRestored(pending[j]);
            continue;
        }
        report.failures.push_back(
            {pending[j].entry.destination,
             answer != answers.end() ? *answer->second : tr("No response from the administrator script")});
        backToTrash(pending[j]);
    }
    storeRecord();
    removeEmptyStaging(staging);
    endJournal();
    return report;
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
