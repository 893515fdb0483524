#include "MorvanelCore/Removal/UninstallEngine.h"

#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Removal/ArmThinner.h"
#include "MorvanelCore/Removal/FileCopy.h"
#include "MorvanelCore/Removal/PrivilegedScript.h"
#include "MorvanelCore/Removal/ReductionError.h"
#include "MorvanelCore/Support/Localization.h"
#include "MorvanelCore/Support/PathText.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace morvanel {

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

/// The restore script put the copy in the plug-in's place and the plug-in in its aside folder, whatever it
/// answered.
bool swappedOnDisk(const std::string& copy, const std::string& plugin, const std::string& aside) {
    return !exists(copy) && exists(plugin) && exists(aside);
}

} // namespace

void UninstallEngine::moveItem(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return;
    if (errno != EXDEV) throw FileError::posix(errno, from);
    // Another file system: copy, then remove the original.
    FileCopy::copyItem(from, to);
    std::error_code ec;
    std::filesystem::remove_all(from, ec);
    if (ec) throw FileError::posix(ec.value(), from);
}

UninstallReport UninstallEngine::reduce(const std::string& title, const std::vector<std::string>& paths,
                                        const ReduceProgress& progress) {
    const std::string staging = newStagingPath();
    std::vector<OperationFailure> failures;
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
        const std::string slot = staging + "/" + std::to_string(i);
        const std::string copy = slot + "/reduced/" + name;
        try {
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

    std::vector<std::pair<ReducedCopy, std::string>> swapped;
    try {
        swapped = swapWithPrivileges(protectedCopies, failures);
    } catch (...) {
        discard(copies, staging);
        throw;
    }

    std::vector<TrashedItem> moved;
    for (const auto& copy : ownCopies) {
        try {
            moved.push_back(swapInPlace(copy));
        } catch (const std::exception& error) {
            failures.push_back({copy.snapshot.path, error.what()});
        }
    }
    for (const auto& [copy, asidePlace] : swapped) {
        TrashedItem item = movedItem(copy.snapshot, asidePlace);
        item.reducedSize = copy.size;
        try {
            item.trashPath = trash->trash(asidePlace);
        } catch (const std::exception& error) {
            failures.push_back({copy.snapshot.path, tr("Left in %@: %@", asidePlace, error.what())});
        }
        moved.push_back(std::move(item));
    }
    discard(copies, staging);
    return finish(title, std::move(moved), std::move(failures));
}

std::vector<std::pair<UninstallEngine::ReducedCopy, std::string>>
UninstallEngine::swapWithPrivileges(const std::vector<ReducedCopy>& copies, std::vector<OperationFailure>& failures) {
    if (copies.empty()) return {};
    std::vector<PrivilegedScript::RestoreEntry> entries;
    for (const auto& copy : copies)
        entries.push_back({copy.copy, copy.snapshot.path, copy.snapshot.uid, copy.snapshot.gid, copy.aside});
    auto asidePlace = [](const ReducedCopy& copy) {
        return copy.aside + "/" + PathText::lastComponent(copy.snapshot.path);
    };
    auto swappedNow = [&](const ReducedCopy& copy) {
        return swappedOnDisk(copy.copy, copy.snapshot.path, asidePlace(copy));
    };

    std::vector<std::pair<ReducedCopy, std::string>> result;
    std::string output;
    try {
        output = runner->run(PrivilegedScript::restore(entries, ::getuid(), ::getgid()),
                             tr("Morvanel needs to replace plugins in the system folders."));
    } catch (const PrivilegedError& error) {
        // The script may have swapped some plug-ins before it failed: those are replaced, and their originals must
        // be recorded, not left in the staging folder with no record.
        const std::string message = error.isCancelled() ? tr("Administrator password required") : error.message();
        std::vector<OperationFailure> unswapped;
        for (const auto& copy : copies) {
            if (swappedNow(copy))
                result.emplace_back(copy, asidePlace(copy));
            else
                unswapped.push_back({copy.snapshot.path, message});
        }
        if (result.empty()) throw;
        failures.insert(failures.end(), unswapped.begin(), unswapped.end());
        return result;
    }

    const auto answers = PrivilegedScript::parse(output);
    for (size_t i = 0; i < copies.size(); ++i) {
        const auto answer = answers.find(static_cast<int64_t>(i));
        if ((answer != answers.end() && !answer->second) || swappedNow(copies[i]))
            result.emplace_back(copies[i], asidePlace(copies[i]));
        else
            failures.push_back({copies[i].snapshot.path, answer != answers.end()
                                                             ? *answer->second
                                                             : tr("No response from the administrator script")});
    }
    return result;
}

TrashedItem UninstallEngine::swapInPlace(const ReducedCopy& copy) {
    const std::string trashPath = trash->trash(copy.snapshot.path);
    try {
        moveItem(copy.copy, copy.snapshot.path);
    } catch (...) {
        // Put the plug-in back where it was; the copy is discarded by the caller.
        try {
            moveItem(trashPath, copy.snapshot.path);
            trash->forget(trashPath);
        } catch (...) {
        }
        throw;
    }
    TrashedItem item = movedItem(copy.snapshot, trashPath);
    item.reducedSize = copy.size;
    return item;
}

void UninstallEngine::discard(const std::vector<ReducedCopy>& copies, const std::string& staging) {
    for (const auto& copy : copies) {
        std::error_code ec;
        std::filesystem::remove_all(PathText::deletingLastComponent(copy.copy), ec); // <staging>/<i>/reduced
    }
    removeEmptyStaging(staging);
}

} // namespace morvanel
