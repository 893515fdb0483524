#pragma once

#include <functional>
#include <string>

namespace morvanel {

/// Moves one item to the user's Trash. The removal engine receives one at construction, so tests can put a fake
/// in its place.
class TrashBackend {
public:
    virtual ~TrashBackend() = default;

    /// Moves the item at `path` (a link itself, never its target) to the Trash and returns where it now lies.
    /// Throws `std::system_error` with the POSIX error number (generic category) when it cannot: EACCES or EPERM
    /// when this user may not move the item, which the engine answers by trying again with administrator rights.
    virtual std::string trash(const std::string& path) = 0;

    /// Called with the place an item will take in the Trash before the Trash reserves that place (its info file)
    /// and before the item moves; called again with the next place when the first was taken meanwhile (empty when
    /// the backend cannot tell it beforehand). Whatever it throws stops the move: nothing is reserved and the error
    /// reaches the caller. The removal engine notes the move there first, so a run that ends early leaves no
    /// reservation it has not noted.
    using Intent = std::function<void(const std::string& trashPath)>;

    /// How the caller moves an item into the place the Trash reserved for it: a rename, or, where that crosses
    /// mounts, a copy that the caller notes itself. Throws when the item did not move; never replaces anything.
    using Mover = std::function<void(const std::string& from, const std::string& to)>;

    /// Moves the item at `path` to the Trash as the item that was at `originalPath`: it got to `path` on its way
    /// there (the removal engine's staging folder), and the Trash records `originalPath` as where it came from, so
    /// the Trash's own restore puts it back there. Calls `intent`, when given, before the item moves. With a
    /// `mover`, the item moves through it, and the Trash may take it where a rename could not (the home's trash for
    /// an item on a mount whose own trash cannot be used). Fails as `trash` does. The default moves it as `trash`
    /// does, telling `intent` no place.
    virtual std::string trashAs(const std::string& path, const std::string& originalPath, const Intent& intent,
                                const Mover& mover) {
        (void)originalPath;
        (void)mover;
        if (intent) intent("");
        return trash(path);
    }
    std::string trashAs(const std::string& path, const std::string& originalPath, const Intent& intent) {
        return trashAs(path, originalPath, intent, nullptr);
    }
    std::string trashAs(const std::string& path, const std::string& originalPath) {
        return trashAs(path, originalPath, nullptr, nullptr);
    }

    /// Called after an item has left the Trash by other means (a restore moved it back from `trashPath`): drops
    /// whatever the Trash still keeps about it. Never throws; false when a record stays that could not be dropped
    /// (the caller tries again later).
    virtual bool forget(const std::string& trashPath) noexcept {
        (void)trashPath;
        return true;
    }
};

} // namespace morvanel
