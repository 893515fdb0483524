#pragma once

#include "MorvanelCore/Platform/TrashBackend.h"

#include <string>
#include <string_view>

namespace morvanel {

/// The user's Trash as desktops on Linux keep it (the freedesktop.org Trash layout): an item goes into
/// `files/` of a trash folder under a name of its own, with `info/<name>.trashinfo` recording where it came from
/// and when. Items on the home's mount go to the home trash; items on another mount go to that mount's own trash
/// at its top folder (`.Trash/<uid>` when the administrator provided a shared `.Trash`, else `.Trash-<uid>`). Items
/// move by renaming; only a caller's mover may copy one to the home trash, where its mount has no trash of this
/// user's.
class SystemTrash : public TrashBackend {
public:
    /// The user's home trash: `$XDG_DATA_HOME/Trash`, or `~/.local/share/Trash` when that is not set.
    SystemTrash();
    /// A trash at `homeTrash` (tests use their own).
    explicit SystemTrash(std::string homeTrash);

    /// Reserves the info file first (so two moves never take the same name), then renames the item into the
    /// trash; when the rename fails the info file is removed again and the rename's error is thrown.
    std::string trash(const std::string& path) override;
    /// The same for an item that stands in for the one at `originalPath`: its info file records that place.
    /// `intent` hears each place before its info file is made (again for the next name when another move took
    /// the name meanwhile), so whatever it notes names every info file this move may leave. With a `mover`, an item
    /// on a mount whose own trash this user cannot make or use goes to the home trash through the mover (a copy).
    std::string trashAs(const std::string& path, const std::string& originalPath, const Intent& intent,
                        const Mover& mover) override;
    using TrashBackend::trashAs;
    /// Removes the info file of an item that no longer lies at `trashPath` in the `files/` folder of the home
    /// trash or of a trash at the top of another file system; a folder elsewhere that is merely named like one
    /// is left alone. False only when that info file is there and could not be removed.
    bool forget(const std::string& trashPath) noexcept override;

    const std::string& homeTrash() const { return homeTrash_; }
    /// Whether `folder` is this user's trash folder at the top of a mount, `<top>/.Trash-<uid>` or
    /// `<top>/.Trash/<uid>`: a real folder of this user's, reached by no link, `<top>` being the top folder of its
    /// mount. Nothing else is taken for one: another user's folder of that name, or a link to one, is not.
    static bool isOwnTopTrash(const std::string& folder);
    /// Where the user's home trash lies by the environment.
    static std::string defaultHomeTrash();
    /// A path as the info file writes it: every byte other than letters, digits, "-", ".", "_", "~" and "/" as
    /// "%" and two upper-case hexadecimal digits.
    static std::string escapedPath(std::string_view path);

private:
    /// Whether `folder` is the home trash or this user's trash at the top of another file system.
    bool isKnownTrash(const std::string& folder) const;

    std::string homeTrash_;
};

} // namespace morvanel
