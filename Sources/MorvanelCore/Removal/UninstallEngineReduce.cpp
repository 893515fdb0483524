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

void UninstallEngine::moveItem(const std::string& from, const std::string& to, const std::string& via) {
    const int error = FileRename::withoutReplacing(from, to);
    if (error == 0) return;
    if (error != EXDEV || via.empty()) throw FileError::posix(error, from);
    // Another file system. Until the copy is complete the item is at its source alone; then the source is set
    // aside (a rename, so it never lies half removed under its own name) and the copy renamed into place.
    const std::string aside = setAsidePlace(from, via);
    auto dropCopy = [&] {
        std::error_code ec;
        std::filesystem::remove_all(via, ec);
    };
    try {
        FileCopy::copyItem(from, via);
    } catch (...) {
        dropCopy();
        throw;
    }
    if (const int setAside = FileRename::withoutReplacing(from, aside); setAside != 0) {
        dropCopy();
        throw FileError::posix(setAside, from);
    }
    if (const int renamed = FileRename::withoutReplacing(via, to); renamed != 0) {
        // The source goes back; only then is the copy of no use (else a later recovery puts the source back).
        if (FileRename::withoutReplacing(aside, from) == 0) dropCopy();
        throw FileError::posix(renamed, to);
    }
    // The item is at `to`: what is left of the source is only in the way. Where it cannot go now, the journal stays
    // and a later run removes it.
    std::error_code ec;
    std::filesystem::remove_all(aside, ec);
    if (ec || exists(aside)) unsettled_ = true;
}

void UninstallEngine::settleCrossing(const StagingJournal::Move& move, bool wentOn) {
    if (move.via.empty()) return;
    // Only the names such a move makes: its copy beside `to`, its source set aside beside `from`.
    const std::string name = PathText::lastComponent(move.via);
    if (name.rfind(kCopyPrefix, 0) != 0 || move.to.empty() ||
        move.via != PathText::deletingLastComponent(move.to) + "/" + name)
        return;
    const std::string aside = setAsidePlace(move.from, move.via);
    std::error_code ec;
    if (exists(move.via)) {
        // The copy never reached its place: the source stays, back under its own name when it was set aside.
        if (exists(aside) && !exists(move.from) && FileRename::withoutReplacing(aside, move.from) != 0) return;
        std::filesystem::remove_all(move.via, ec);
    } else if (exists(aside)) {
        // The copy is in place, or went on from there: what is left of the source goes; without the copy, the
        // source goes back.
        if (wentOn || exists(move.to)) {
            std::filesystem::remove_all(aside, ec);
            if (ec || exists(aside)) unsettled_ = true;
        } else if (!exists(move.from)) {
            FileRename::withoutReplacing(aside, move.from);
        }
    }
}

std::string UninstallEngine::copyPlaceFor(const std::string& to) {
    return PathText::deletingLastComponent(to) + "/" + kCopyPrefix + UUID::random().text();
}

std::string UninstallEngine::setAsidePlace(const std::string& from, const std::string& via) {
    return PathText::deletingLastComponent(from) + "/" + PathText::lastComponent(via);
}

UninstallReport UninstallEngine::reduce(const std::string& title, const std::vector<std::string>& paths,
                                        const ReduceProgress& progress) {
    const std::string staging = newStagingPath();
    std::vector<OperationFailure> failures;
    if (paths.empty()) return {std::nullopt, std::move(failures)};
    recoverStaging(staging, failures);
    beginJournal(staging, title);
    std::vector<ReducedCopy> copies;
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        const std::string name = PathText::lastComponent(path);
        if (progress) progress(int64_t(i), name);
        if (auto refusal = guardian.refusal(path)) {
            failures.push_back({path, std::move(*refusal)});
            continue;
        }
        if (!exists(path)) {
            failures.push_back({path, tr("No longer exists")});
            continue;
        }
        // On the plug-in's file system: the copy goes into its place, and the plug-in aside, by renames.
        const std::string root = stagingRootFor(path, staging);
        const std::string slot = root + "/" + std::to_string(i);
        const std::string copy = slot + "/reduced/" + name;
        try {
            journal_->add({{StagingJournal::Kind::scratch, copy, path, 0, 0, 0, std::nullopt, {}, true}});
            useStagingRoot(root);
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
    try {
        answers = PrivilegedScript::parse(runner->run(PrivilegedScript::restore(entries, ::getuid(), ::getgid()),
                                                      tr("Morvanel needs to replace plugins in the system folders.")));
    } catch (const PrivilegedError& error) {
        runnerError = error;
    }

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
            unswapped.push_back({copy.snapshot.path, tr("Left in %@: %@", asidePlace, error.what())});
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
