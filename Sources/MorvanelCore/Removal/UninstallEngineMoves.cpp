#include "MorvanelCore/Removal/UninstallEngine.h"

#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Removal/FileCopy.h"
#include "MorvanelCore/Removal/ReductionError.h"
#include "MorvanelCore/Support/FileRename.h"
#include "MorvanelCore/Support/PathText.h"
#include "MorvanelCore/Support/UUID.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

// How the engine moves an item: by renaming it, or, across mounts, by a copy under a temporary name that its
// journal notes first; and how a later run settles such a move that an ended run left halfway.

namespace morvanel {
namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

/// Removes `path` with everything in it; whether nothing is left. A folder of this user's that it may not change
/// (the source of a copy keeps its modes until it goes) is opened to it first.
bool removeWhole(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (!exists(path)) return true;
    std::vector<std::string> folders{path};
    while (!folders.empty()) {
        const std::string folder = std::move(folders.back());
        folders.pop_back();
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (st.st_uid == ::getuid() && (st.st_mode & S_IRWXU) != S_IRWXU) ::chmod(folder.c_str(), st.st_mode | S_IRWXU);
        for (const auto& name : FileProbe::listing(folder)) folders.push_back(folder + "/" + name);
    }
    std::filesystem::remove_all(path, ec);
    return !exists(path);
}

} // namespace

std::string UninstallEngine::trashNoted(const std::string& path, const std::string& originalPath,
                                        StagingJournal::Kind kind, std::optional<StagingJournal::Entry> entry) {
    // Where the move copies across mounts (the Trash may take an item to the home's trash where its mount has none
    // of this user's), the copy goes under a temporary name beside its place first, as every move of the engine.
    std::string via;
    const auto intent = [&](const std::string& place) {
        via = place.empty() ? std::string() : copyPlaceFor(place);
        const StagingJournal::Move move{path, place, true, false, via};
        if (entry) { // noted once; a later place (the first was taken meanwhile) is a move of its own
            entry->moves = {move};
            journal_->add({*entry});
            entry.reset();
        } else {
            journal_->intent(kind, originalPath, move);
        }
    };
    const auto mover = [&](const std::string& from, const std::string& to) { moveItem(from, to, via); };
    const std::string trashPath = trash->trashAs(path, originalPath, intent, mover);
    journal_->done(kind, originalPath, trashPath);
    return trashPath;
}

void UninstallEngine::moveNoted(StagingJournal::Kind kind, const std::string& originalPath,
                                const StagingJournal::Move& move) {
    StagingJournal::Move noted = move;
    if (noted.via.empty()) noted.via = copyPlaceFor(move.to);
    journal_->intent(kind, originalPath, noted);
    moveItem(noted.from, noted.to, noted.via);
    journal_->done(kind, originalPath, move.to);
}

void UninstallEngine::forget(const std::string& trashPath) {
    if (!trash->forget(trashPath)) unsettled_ = true; // its journal's move out of the Trash tells a later run
}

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
    if (!removeWhole(aside)) unsettled_ = true;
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
            if (!removeWhole(aside)) unsettled_ = true;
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

} // namespace morvanel
