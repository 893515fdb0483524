#include "MorvanelCore/Removal/UninstallEngine.h"

#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Removal/ArmThinner.h"
#include "MorvanelCore/Removal/FileCopy.h"
#include "MorvanelCore/Removal/PrivilegedScript.h"
#include "MorvanelCore/Removal/ReductionError.h"
#include "MorvanelCore/Support/FileRename.h"
#include "MorvanelCore/Support/Localization.h"
#include "MorvanelCore/Support/PathText.h"
#include "MorvanelCore/Support/UUID.h"

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace morvanel {

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

/// The restore script put the copy in the plug-in's place and the plug-in in its aside folder.
bool swappedOnDisk(const std::string& copy, const std::string& plugin, const std::string& aside) {
    return !exists(copy) && exists(plugin) && exists(aside);
}

/// Why a plug-in of the restore script was not swapped: the runner's error, else the script's answer.
std::string failureMessage(const std::optional<PrivilegedError>& runnerError,
                           const std::map<int64_t, std::optional<std::string>>& answers, size_t i) {
    if (runnerError) return runnerError->isCancelled() ? tr("Administrator password required") : runnerError->message();
    const auto answer = answers.find(static_cast<int64_t>(i));
    if (answer != answers.end() && answer->second) return *answer->second;
    return tr("No response from the administrator script");
}

} // namespace

UninstallReport UninstallEngine::reduce(const std::string& title, const std::vector<std::string>& paths,
                                        const ReduceProgress& progress) {
    const std::string staging = newStagingPath();
    std::vector<OperationFailure> failures;
    if (paths.empty()) return {std::nullopt, std::move(failures)};
    recoverStaging(staging, failures);
    beginJournal(staging, title);
    // Each copy is made on its plug-in's mount: it goes into its place, and the plug-in aside, by renames. Where
    // the folder for it must be made by the administrator, that comes first, before anything is copied.
    std::vector<std::string> candidates;
    std::vector<size_t> positions; // of the candidates in `paths`
    for (size_t i = 0; i < paths.size(); ++i)
        if (!guardian.refusal(paths[i]) && exists(paths[i])) {
            candidates.push_back(paths[i]);
            positions.push_back(i);
        }
    std::vector<OperationFailure> unfoldered;
    std::map<size_t, std::optional<std::string>> rootOf;
    try {
        const auto roots = scriptFoldersFor(candidates, staging,
                                            tr("Morvanel needs to replace plugins in the system folders."), unfoldered);
        for (size_t c = 0; c < positions.size(); ++c) rootOf[positions[c]] = roots[c];
    } catch (...) {
        recorded_ = true; // nothing changed
        endJournal();
        throw;
    }
    std::vector<ReducedCopy> copies;
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        const std::string name = PathText::lastComponent(path);
        if (progress) progress(int64_t(i), name);
        if (auto refusal = guardian.refusal(path)) {
            failures.push_back({path, std::move(*refusal)});
            continue;
        }
        const auto folder = rootOf.find(i);
        if (folder == rootOf.end() || !exists(path)) {
            failures.push_back({path, tr("No longer exists")});
            continue;
        }
        const auto& root = folder->second;
        if (!root) {
            for (const auto& failure : unfoldered)
                if (failure.path == path) failures.push_back(failure);
            continue;
        }
        const std::string slot = *root + "/" + std::to_string(i);
        const std::string copy = slot + "/reduced/" + name;
        try {
            journal_->add({{StagingJournal::Kind::scratch, copy, path}});
            useStagingRoot(*root);
            const int64_t size = ArmThinner::reducedCopy(path, copy, *signatures);
            copies.push_back(ReducedCopy{snapshotOf(path), copy, slot + "/original", size});
        } catch (const std::exception& error) {
            std::error_code ec;
            std::filesystem::remove_all(slot, ec);
            failures.push_back({path, error.what()});
        }
    }

    const auto user = static_cast<uint32_t>(::getuid());
    std::vector<ReducedCopy> protectedCopies, ownCopies;
    for (const auto& copy : copies)
        (FileProbe::needsAdmin(copy.snapshot.path, user) ? protectedCopies : ownCopies).push_back(copy);

    std::vector<TrashedItem> moved;
    std::vector<std::pair<ReducedCopy, std::string>> swapped;
    try {
        swapped = swapWithPrivileges(protectedCopies, moved, failures);
    } catch (...) {
        discard(copies, staging);
        recorded_ = true; // no plug-in changed
        endJournal();
        throw;
    }

    for (const auto& copy : ownCopies) swapInPlace(copy, moved, failures);
    for (const auto& [copy, asidePlace] : swapped) {
        TrashedItem item = movedItem(copy.snapshot, asidePlace);
        item.reducedSize = copy.size;
        try {
            item.trashPath = trashNoted(asidePlace, copy.snapshot.path, StagingJournal::Kind::item);
        } catch (const std::exception& error) {
            failures.push_back({copy.snapshot.path, tr("Left in %@: %@", asidePlace, error.what())});
        }
        moved.push_back(std::move(item));
    }
    UninstallReport report = finish(title, std::move(moved), std::move(failures));
    discard(copies, staging);
    endJournal();
    return report;
}

std::vector<std::pair<UninstallEngine::ReducedCopy, std::string>>
UninstallEngine::swapWithPrivileges(const std::vector<ReducedCopy>& copies, std::vector<TrashedItem>& moved,
                                    std::vector<OperationFailure>& failures) {
    if (copies.empty()) return {};
    std::vector<PrivilegedScript::RestoreEntry> entries;
    for (const auto& copy : copies)
        entries.push_back({copy.copy, copy.snapshot.path, copy.snapshot.uid, copy.snapshot.gid, copy.aside});

    // Noted before anything moves: where each plug-in will lie once the script moved it aside.
    std::vector<StagingJournal::Entry> noted;
    for (const auto& copy : copies) {
        const std::string asidePlace = copy.aside + "/" + PathText::lastComponent(copy.snapshot.path);
        noted.push_back(entryFor(copy.snapshot, asidePlace, copy.size));
        noted.back().moves.push_back({copy.snapshot.path, asidePlace, false, false});
    }
    journal_->add(noted);

    std::optional<PrivilegedError> runnerError;
    std::map<int64_t, std::optional<std::string>> answers;
    const auto handovers = takeHandovers();
    try {
        answers = PrivilegedScript::parse(
            runner->run(PrivilegedScript::restore(entries, ::getuid(), ::getgid(), ShellTools::native(), handovers),
                        tr("Morvanel needs to replace plugins in the system folders.")));
    } catch (const PrivilegedError& error) {
        runnerError = error;
    }
    settleHandovers(runnerError ? nullptr : &answers, entries.size(), failures);

    // Each plug-in is judged by what the disk shows, whatever the script answered: the script may have swapped it,
    // or stopped between moving it aside and moving its copy in.
    std::vector<std::pair<ReducedCopy, std::string>> result;
    std::vector<OperationFailure> unswapped;
    bool changed = false;
    for (size_t i = 0; i < copies.size(); ++i) {
        const ReducedCopy& copy = copies[i];
        const std::string asidePlace = copy.aside + "/" + PathText::lastComponent(copy.snapshot.path);
        if (swappedOnDisk(copy.copy, copy.snapshot.path, asidePlace)) {
            result.emplace_back(copy, asidePlace);
            changed = true;
            // A copy the script did not give the plug-in's owner yet: the journal stays, and a later script does.
            if (!FileProbe::ownedThroughout(copy.snapshot.path, copy.snapshot.uid, copy.snapshot.gid))
                unsettled_ = true;
            continue;
        }
        const std::string message = failureMessage(runnerError, answers, i);
        if (!exists(asidePlace) || (!exists(copy.snapshot.path) && putBack(copy, asidePlace))) {
            unswapped.push_back({copy.snapshot.path, message});
            continue;
        }
        // Moved aside, its copy not in its place, and it cannot go back as this user (or something, such as part
        // of a copy, stands there): it goes to the Trash (or stays where it lies) with a record, so History can
        // put it back with its owner.
        changed = true;
        TrashedItem item = movedItem(copy.snapshot, asidePlace);
        try {
            item.trashPath = trashNoted(asidePlace, copy.snapshot.path, StagingJournal::Kind::item);
            unswapped.push_back(
                {copy.snapshot.path, tr("Not replaced (%@): it is in the Trash, restore it from History", message)});
        } catch (const std::exception& error) {
            unswapped.push_back({copy.snapshot.path, leftIn(asidePlace, error)});
        }
        moved.push_back(std::move(item));
    }
    if (runnerError && !changed) throw *runnerError;
    failures.insert(failures.end(), unswapped.begin(), unswapped.end());
    return result;
}

bool UninstallEngine::putBack(const ReducedCopy& copy, const std::string& asidePlace) {
    // Only as it was: the script hands what it moved aside to this user, and this user cannot give it back.
    struct stat st {};
    if (::lstat(asidePlace.c_str(), &st) != 0 || st.st_uid != copy.snapshot.uid || st.st_gid != copy.snapshot.gid)
        return false;
    try {
        moveNoted(StagingJournal::Kind::item, copy.snapshot.path, {asidePlace, copy.snapshot.path, false, false});
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void UninstallEngine::swapInPlace(const ReducedCopy& copy, std::vector<TrashedItem>& moved,
                                  std::vector<OperationFailure>& failures) {
    using Kind = StagingJournal::Kind;
    std::string trashPath;
    try {
        trashPath =
            trashNoted(copy.snapshot.path, copy.snapshot.path, Kind::item, entryFor(copy.snapshot, {}, copy.size));
    } catch (const std::exception& error) {
        failures.push_back({copy.snapshot.path, error.what()});
        return;
    }
    try {
        moveNoted(Kind::scratch, copy.snapshot.path, {copy.copy, copy.snapshot.path, false, false});
    } catch (const std::exception& error) {
        // Put the plug-in back where it was; the copy is discarded by the caller. Where it cannot come back, it
        // stays in the Trash with a record.
        try {
            moveNoted(Kind::item, copy.snapshot.path, {trashPath, copy.snapshot.path, false, true});
            forget(trashPath);
        } catch (...) {
            moved.push_back(movedItem(copy.snapshot, trashPath));
            failures.push_back({copy.snapshot.path,
                                tr("Not replaced (%@): it is in the Trash, restore it from History", error.what())});
            return;
        }
        failures.push_back({copy.snapshot.path, error.what()});
        return;
    }
    TrashedItem item = movedItem(copy.snapshot, trashPath);
    item.reducedSize = copy.size;
    moved.push_back(std::move(item));
}

void UninstallEngine::discard(const std::vector<ReducedCopy>& copies, const std::string& staging) {
    for (const auto& copy : copies) {
        std::error_code ec;
        std::filesystem::remove_all(PathText::deletingLastComponent(copy.copy), ec); // <staging>/<i>/reduced
    }
    removeEmptyStaging(staging);
}

} // namespace morvanel
