#include "MorvanelCore/Removal/UninstallEngine.h"

#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Platform/SystemTrash.h"
#include "MorvanelCore/Removal/PrivilegedScript.h"
#include "MorvanelCore/Support/Localization.h"
#include "MorvanelCore/Support/PathText.h"
#include "MorvanelCore/Support/UUID.h"
#include "MorvanelCore/Support/Unicode.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace morvanel {
namespace {

std::string describe(const std::exception& error) {
    return error.what();
}

/// The item left its place and lies at its staging place: the script moved it, whatever it answered.
bool stagedOnDisk(const std::string& original, const std::string& staged) {
    struct stat st {};
    return ::lstat(original.c_str(), &st) != 0 && errno == ENOENT && ::lstat(staged.c_str(), &st) == 0;
}

/// Removes `folder` when it is a real folder that can be listed and holds nothing.
void removeIfEmpty(const std::string& folder) {
    if (!FileProbe::isRealDirectory(folder)) return;
    const auto listing = FileProbe::listingOrDenied(folder);
    if (listing.denied || !listing.entries.empty()) return;
    // A folder that could not be listed for another reason reads as empty; rmdir refuses one that is not.
    ::rmdir(folder.c_str());
}

/// A staging folder, its entries and theirs, each removed when it ended up empty.
void removeEmptyTree(const std::string& staging) {
    for (const auto& entry : FileProbe::listing(staging)) {
        const std::string folder = staging + "/" + entry;
        if (!FileProbe::isRealDirectory(folder)) continue;
        for (const auto& sub : FileProbe::listing(folder)) removeIfEmpty(folder + "/" + sub);
        removeIfEmpty(folder);
    }
    removeIfEmpty(staging);
}

} // namespace

UninstallEngine::UninstallEngine(PathContext context, std::shared_ptr<TrashBackend> trash,
                                 std::shared_ptr<PrivilegedRunner> runner, std::shared_ptr<SignatureChecker> signatures)
    : context(std::move(context)), guardian(this->context), trash(std::move(trash)), runner(std::move(runner)),
      signatures(std::move(signatures)), history(this->context) {}

bool UninstallEngine::isPermissionError(const std::exception& error) {
    const auto* system = dynamic_cast<const std::system_error*>(&error);
    if (!system) return false;
    const auto& code = system->code();
    if (code.category() != std::generic_category() && code.category() != std::system_category()) return false;
    return code.value() == EACCES || code.value() == EPERM;
}

void UninstallEngine::reached(Step step) const {
    if (onStep) onStep(step);
}

std::string UninstallEngine::newStagingPath() const {
    return context.appDataDirectory() + "/Staging/" + UUID::random().text();
}

UninstallEngine::Snapshot UninstallEngine::snapshotOf(const std::string& path) {
    struct stat st {};
    const bool found = ::lstat(path.c_str(), &st) == 0;
    return Snapshot{path, FileProbe::allocatedSize(path), found ? static_cast<uint32_t>(st.st_uid) : ::getuid(),
                    found ? static_cast<uint32_t>(st.st_gid) : ::getgid(),
                    found ? std::optional<uint32_t>(st.st_mode & 07777) : std::nullopt};
}

TrashedItem UninstallEngine::movedItem(const Snapshot& snapshot, std::string trashPath) {
    return TrashedItem{snapshot.path, std::move(trashPath), snapshot.size, snapshot.uid, snapshot.gid,
                       false,         std::nullopt};
}

void UninstallEngine::removeEmptyFolders(const std::string& folder, bool tree) {
    if (tree)
        removeEmptyTree(folder);
    else
        removeIfEmpty(folder);
}

StagingJournal::Entry UninstallEngine::entryFor(const Snapshot& snapshot, std::string place,
                                                std::optional<int64_t> reducedSize) {
    StagingJournal::Entry entry{StagingJournal::Kind::item,
                                std::move(place),
                                snapshot.path,
                                snapshot.size,
                                snapshot.uid,
                                snapshot.gid,
                                reducedSize};
    entry.mode = snapshot.mode;
    return entry;
}

void UninstallEngine::beginJournal(const std::string& staging, const std::string& title, std::optional<UUID> record) {
    // A removal notes the id of the record it will write, so that a later run knows whether it got to write it.
    recordId_ = record ? std::nullopt : std::optional<UUID>(UUID::random());
    journal_ = std::make_unique<StagingJournal>(staging, title, record, recordId_);
    recorded_ = false;
    unsettled_ = false;
}

void UninstallEngine::endJournal() {
    if (!journal_) return;
    // What is left in a staging folder on another file system is found by this journal alone.
    const bool leftElsewhere = std::any_of(otherStagingRoots_.begin(), otherStagingRoots_.end(),
                                           [](const std::string& other) { return FileProbe::exists(other); });
    if (recorded_ && !leftElsewhere && !unsettled_)
        journal_->close();
    else
        journal_->keep();
}

UninstallReport UninstallEngine::execute(const UninstallPlan& plan) {
    std::vector<OperationFailure> failures;
    const std::string staging = newStagingPath();
    if (plan.paths.empty()) return {std::nullopt, std::move(failures)};
    recoverStaging(staging, failures);
    beginJournal(staging, plan.title);
    std::vector<Snapshot> adminItems, userItems;
    const auto user = static_cast<uint32_t>(::getuid());
    for (const auto& path : plan.paths) {
        if (auto refusal = guardian.refusal(path)) {
            failures.push_back({path, std::move(*refusal)});
            continue;
        }
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            failures.push_back({path, tr("No longer exists")});
            continue;
        }
        (FileProbe::needsAdmin(path, user) ? adminItems : userItems).push_back(snapshotOf(path));
    }
    reached(Step::checked);

    std::vector<StagedItem> staged;
    try {
        staged = stageWithPrivileges(adminItems, staging, 0, failures);
    } catch (...) {
        removeEmptyStaging(staging);
        recorded_ = true; // nothing was moved
        endJournal();
        throw;
    }
    if (!adminItems.empty()) reached(Step::staged);

    std::vector<TrashedItem> moved;
    std::vector<Snapshot> retry;
    for (const auto& snapshot : userItems) {
        try {
            moved.push_back(movedItem(
                snapshot, trashNoted(snapshot.path, snapshot.path, StagingJournal::Kind::item, entryFor(snapshot))));
            reached(Step::trashed);
        } catch (const std::exception& error) {
            if (isPermissionError(error))
                retry.push_back(snapshot);
            else
                failures.push_back({snapshot.path, describe(error)});
        }
    }

    std::vector<StagedItem> stagedLater;
    if (!retry.empty()) {
        try {
            stagedLater = stageWithPrivileges(retry, staging, static_cast<int64_t>(adminItems.size()), failures);
        } catch (const std::exception&) {
            for (const auto& snapshot : retry)
                failures.push_back({snapshot.path, tr("Administrator password required")});
        }
    }

    trashStaged(staged, moved, failures);
    trashStaged(stagedLater, moved, failures);
    UninstallReport report = finish(plan.title, std::move(moved), std::move(failures));
    removeEmptyStaging(staging);
    endJournal();
    return report;
}

std::vector<UninstallEngine::StagedItem> UninstallEngine::stageWithPrivileges(const std::vector<Snapshot>& items,
                                                                              const std::string& staging,
                                                                              int64_t slotOffset,
                                                                              std::vector<OperationFailure>& failures) {
    if (items.empty()) return {};
    const std::string prompt = tr("Morvanel needs to move plugin system files to the Trash.");
    // Each item is staged on its own mount, so that the script moves it by a rename: one script for each staging
    // folder, in the order of the items' first appearance; nearly always only one.
    const auto folders = scriptFoldersFor(items, staging, prompt, failures);
    std::vector<std::pair<std::string, std::vector<size_t>>> groups;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!folders[i]) continue;
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == *folders[i]; });
        if (group == groups.end()) group = groups.insert(groups.end(), {*folders[i], {}});
        group->second.push_back(i);
    }

    std::vector<StagedItem> result;
    for (size_t g = 0; g < groups.size(); ++g) {
        const auto& [root, members] = groups[g];
        std::vector<Snapshot> batchItems;
        for (const size_t i : members) batchItems.push_back(items[i]);
        const int64_t slot = slotOffset + static_cast<int64_t>(members.front());
        try {
            auto staged = stageBatch(batchItems, root, slot, failures);
            result.insert(result.end(), staged.begin(), staged.end());
        } catch (const std::exception& error) {
            // Nothing has moved yet: the step fails as a whole. Otherwise the items not staged are failures, and no
            // further script runs (a cancelled prompt is not asked again).
            if (result.empty()) throw;
            const auto* privileged = dynamic_cast<const PrivilegedError*>(&error);
            const std::string message = privileged && privileged->isCancelled()
                                            ? tr("Administrator password required")
                                            : (privileged ? privileged->message() : describe(error));
            for (size_t later = g; later < groups.size(); ++later)
                for (const size_t i : groups[later].second) failures.push_back({items[i].path, message});
            break;
        }
    }
    // Staged pairs in item order, whichever script moved them.
    std::stable_sort(result.begin(), result.end(), [&](const StagedItem& a, const StagedItem& b) {
        auto position = [&](const StagedItem& s) {
            return std::find_if(items.begin(), items.end(), [&](const Snapshot& x) { return x.path == s.first.path; }) -
                   items.begin();
        };
        return position(a) < position(b);
    });
    return result;
}

std::vector<UninstallEngine::StagedItem> UninstallEngine::stageBatch(const std::vector<Snapshot>& items,
                                                                     const std::string& staging, int64_t slotOffset,
                                                                     std::vector<OperationFailure>& failures) {
    if (items.empty()) return {};
    const std::string batch = staging + "/batch" + std::to_string(slotOffset);
    useStagingRoot(staging);

    std::vector<std::string> paths;
    for (const auto& item : items) paths.push_back(item.path);
    auto stagedPlace = [&](size_t i) {
        return batch + "/" + std::to_string(i) + "/" + PathText::lastComponent(items[i].path);
    };
    // Noted before anything moves, so that a run that ends early leaves nothing unaccounted for.
    std::vector<StagingJournal::Entry> entries;
    for (size_t i = 0; i < items.size(); ++i) {
        entries.push_back(entryFor(items[i], stagedPlace(i)));
        entries.back().moves.push_back({items[i].path, stagedPlace(i), false, false});
    }
    // Noted before its folders are made too: a run that ends early leaves no folder its journal does not lead to.
    journal_->add(entries);
    for (const auto& folder : {staging, batch}) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) throw std::system_error(ec, "cannot create " + folder);
    }

    std::string output;
    const auto handovers = takeHandovers();
    try {
        output =
            runner->run(PrivilegedScript::stage(paths, batch, ::getuid(), ::getgid(), ShellTools::native(), handovers),
                        tr("Morvanel needs to move plugin system files to the Trash."));
    } catch (const PrivilegedError& error) {
        settleHandovers(nullptr, 0, failures);
        // The script may have moved some items before it failed: those are staged, and must not be reported as
        // untouched.
        std::vector<StagedItem> recovered;
        std::vector<OperationFailure> unmoved;
        const std::string message = error.isCancelled() ? tr("Administrator password required") : error.message();
        for (size_t i = 0; i < items.size(); ++i) {
            if (stagedOnDisk(items[i].path, stagedPlace(i)))
                recovered.emplace_back(items[i], stagedPlace(i));
            else
                unmoved.push_back({items[i].path, message});
        }
        if (recovered.empty()) {
            removeEmptyStaging(staging);
            throw;
        }
        failures.insert(failures.end(), unmoved.begin(), unmoved.end());
        return recovered;
    }

    const auto answers = PrivilegedScript::parse(output);
    settleHandovers(&answers, items.size(), failures);
    std::vector<StagedItem> result;
    for (size_t i = 0; i < items.size(); ++i) {
        const auto answer = answers.find(static_cast<int64_t>(i));
        if (answer != answers.end() && !answer->second) {
            result.emplace_back(items[i], stagedPlace(i));
        } else if (stagedOnDisk(items[i].path, stagedPlace(i))) {
            result.emplace_back(items[i], stagedPlace(i)); // moved, though its answer was lost or garbled
        } else {
            failures.push_back({items[i].path, answer != answers.end()
                                                   ? *answer->second
                                                   : tr("No response from the administrator script")});
        }
    }
    return result;
}

UninstallEngine::ScriptFolder UninstallEngine::scriptFolderFor(const std::string& path,
                                                               const std::string& staging) const {
    // The mount of the folder the item lies in (the item may be a link, or not there yet).
    std::optional<std::string> parent;
    for (std::string folder = PathText::deletingLastComponent(path); !parent && folder.size() >= 2;
         folder = PathText::deletingLastComponent(folder))
        parent = FileProbe::resolvedTarget(folder);
    if (!parent) parent = "/";
    const auto mount = FileProbe::mountOfNearest(*parent);
    if (!mount || mount == FileProbe::mountOfNearest(staging)) return {staging};
    // Else in this user's trash folder at the top of that mount, as the Trash itself would use it: a real folder of
    // this user's, reached by no link, made here (for this user only) when missing and this user may.
    const std::string top = FileProbe::topFolder(*parent);
    const std::string trashFolder = (top == "/" ? "" : top) + "/.Trash-" + std::to_string(::getuid());
    const std::string holder = trashFolder + "/Morvanel Staging";
    ScriptFolder folder{holder + "/" + PathText::lastComponent(staging), trashFolder};
    if (!FileProbe::exists(trashFolder) && ::mkdir(trashFolder.c_str(), 0700) != 0 && errno != EEXIST) {
        folder.needsPreparing = errno == EACCES || errno == EPERM || errno == EROFS;
        if (!folder.needsPreparing)
            folder.refusal = tr("Can't make the folder %@: %@", trashFolder, std::strerror(errno));
        return folder;
    }
    if (!SystemTrash::isOwnTopTrash(trashFolder)) {
        // Root's, and empty: made by a script that ended before it handed it over.
        struct stat st {};
        const auto listing = FileProbe::listingIfReadable(trashFolder);
        folder.needsPreparing = ::lstat(trashFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
                                ::getuid() != 0 && (!listing || listing->empty());
        if (!folder.needsPreparing) folder.refusal = tr("Can't use %@: it isn't this user's own folder", trashFolder);
        return folder;
    }
    struct stat st {};
    if (::mkdir(holder.c_str(), 0700) != 0 && errno != EEXIST)
        folder.refusal = tr("Can't make the folder %@: %@", holder, std::strerror(errno));
    else if (::lstat(holder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        folder.refusal = tr("Can't use %@: it isn't this user's own folder", holder);
    return folder;
}

std::vector<std::optional<std::string>> UninstallEngine::scriptFoldersFor(const std::vector<Snapshot>& items,
                                                                          const std::string& staging,
                                                                          const std::string& prompt,
                                                                          std::vector<OperationFailure>& failures) {
    std::vector<std::string> paths;
    for (const auto& item : items) paths.push_back(item.path);
    return scriptFoldersFor(paths, staging, prompt, failures);
}

std::vector<std::optional<std::string>> UninstallEngine::scriptFoldersFor(const std::vector<std::string>& paths,
                                                                          const std::string& staging,
                                                                          const std::string& prompt,
                                                                          std::vector<OperationFailure>& failures) {
    std::vector<ScriptFolder> folders;
    std::vector<std::string> toPrepare;
    for (const auto& path : paths) {
        folders.push_back(scriptFolderFor(path, staging));
        const auto& folder = folders.back();
        if (folder.needsPreparing &&
            std::find(toPrepare.begin(), toPrepare.end(), folder.trashFolder) == toPrepare.end())
            toPrepare.push_back(folder.trashFolder);
    }
    // This user's trash folder at the top of a mount this user may not write to: the administrator makes it first,
    // for this user. A runner's error is thrown: nothing has moved yet.
    std::map<std::string, std::string> unprepared;
    if (!toPrepare.empty()) {
        const auto answers =
            PrivilegedScript::parse(runner->run(PrivilegedScript::prepare(toPrepare, ::getuid(), ::getgid()), prompt));
        for (size_t k = 0; k < toPrepare.size(); ++k) {
            const auto answer = answers.find(static_cast<int64_t>(k));
            if (answer == answers.end())
                unprepared[toPrepare[k]] = tr("No response from the administrator script");
            else if (answer->second)
                unprepared[toPrepare[k]] = *answer->second;
        }
    }
    std::vector<std::optional<std::string>> roots;
    for (size_t i = 0; i < paths.size(); ++i) {
        ScriptFolder folder = folders[i];
        if (const auto failed = unprepared.find(folder.trashFolder);
            folder.needsPreparing && failed != unprepared.end())
            folder.refusal = failed->second;
        else if (folder.needsPreparing)
            folder = scriptFolderFor(paths[i], staging);
        if (folder.needsPreparing && !folder.refusal)
            folder.refusal = tr("Can't use %@: it isn't this user's own folder", folder.trashFolder);
        if (folder.refusal) {
            failures.push_back({paths[i], *folder.refusal});
            roots.push_back(std::nullopt);
        } else {
            roots.push_back(folder.root);
        }
    }
    return roots;
}

void UninstallEngine::useStagingRoot(const std::string& root) {
    const std::string appStaging = context.appDataDirectory() + "/Staging/";
    if (root.rfind(appStaging, 0) != 0 &&
        std::find(otherStagingRoots_.begin(), otherStagingRoots_.end(), root) == otherStagingRoots_.end())
        otherStagingRoots_.push_back(root);
}

void UninstallEngine::trashStaged(const std::vector<StagedItem>& staged, std::vector<TrashedItem>& moved,
                                  std::vector<OperationFailure>& failures) {
    for (const auto& [snapshot, place] : staged) {
        try {
            moved.push_back(movedItem(snapshot, trashNoted(place, snapshot.path, StagingJournal::Kind::item)));
            reached(Step::trashed);
        } catch (const std::exception& error) {
            moved.push_back(movedItem(snapshot, place));
            failures.push_back({snapshot.path, leftIn(place, error)});
        }
    }
}

bool UninstallEngine::hasNotedOwner(const std::string& place, uint32_t uid, uint32_t gid,
                                    std::optional<uint32_t> mode) {
    struct stat st {};
    if (::lstat(place.c_str(), &st) != 0) return false;
    constexpr uint32_t kKept = 01777;
    if (mode && (static_cast<uint32_t>(st.st_mode) & kKept) != (*mode & kKept)) return false;
    return FileProbe::ownedThroughout(place, uid, gid); // a change of owner stopped halfway leaves part of it
}

bool UninstallEngine::userMayMove(const std::string& place) {
    if (::access(PathText::deletingLastComponent(place).c_str(), W_OK) != 0) return false;
    return !FileProbe::isRealDirectory(place) || ::access(place.c_str(), W_OK) == 0;
}

std::string UninstallEngine::leftIn(const std::string& place, const std::exception& error) {
    // The script that moved it there ended before it gave it to this user: a later one does (see `handOver`).
    if (isPermissionError(error) && ::access(PathText::deletingLastComponent(place).c_str(), W_OK) != 0)
        return tr("Left in %@: Morvanel needs the administrator password to move it on", place);
    return tr("Left in %@: %@", place, describe(error));
}

void UninstallEngine::removeEmptyStaging(const std::string& staging) {
    removeEmptyTree(staging);
    removeIfEmpty(PathText::deletingLastComponent(staging)); // "Staging" itself, when nothing else is in it
    for (const auto& other : otherStagingRoots_) {
        removeEmptyTree(other);
        removeIfEmpty(PathText::deletingLastComponent(other)); // "Morvanel Staging"
    }
}

UninstallReport UninstallEngine::finish(const std::string& title, std::vector<TrashedItem> moved,
                                        std::vector<OperationFailure> failures) {
    if (moved.empty()) {
        recorded_ = true;
        return {std::nullopt, std::move(failures)};
    }
    std::sort(moved.begin(), moved.end(), [](const TrashedItem& a, const TrashedItem& b) {
        return Unicode::plainLess(a.originalPath, b.originalPath);
    });
    // Whole seconds, as the history stores it, so the reported record equals the stored one.
    const Date now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    HistoryRecord record{recordId_.value_or(UUID::random()), now, title, std::move(moved)};
    reached(Step::recording);
    try {
        history.upsert(record);
        recorded_ = true; // the history now says where everything lies
    } catch (const std::exception& error) {
        failures.push_back({tr("History"), tr("Automatic restore unavailable: %@", describe(error))});
    }
    return {std::move(record), std::move(failures)};
}

} // namespace morvanel
