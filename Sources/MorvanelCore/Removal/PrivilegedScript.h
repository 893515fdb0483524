#pragma once

#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Platform/ShellTools.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvanel {

/// The two shell scripts that do everything needing administrator rights, and the reading of their answers.
/// The stage script moves protected items into a staging folder and hands them to the user; the restore script
/// puts items (back) at protected places, first moving aside what stands there. Both answer with one line per
/// item: "OK <i>" or "FAIL <i> <message>". Every path goes into a script as one single-quoted word, so no
/// character of a file name can change what the script does, and every line an item's data reaches is written
/// with `printf '%s\n'` with the control characters of tool messages turned into spaces, so no file name can
/// forge an answer line. Every step of an item is checked, and one that fails answers FAIL with its reason; a move
/// always names the whole destination, so it never moves an item into a folder that stands there.
struct PrivilegedScript {
    /// One item for the restore script.
    struct RestoreEntry {
        std::string source;               ///< where the item is now (in the staging folder)
        std::string destination;          ///< where it is to be put
        uint32_t uid = 0;                 ///< owner at the destination
        uint32_t gid = 0;                 ///< group at the destination
        std::optional<std::string> aside; ///< folder for what stands at the destination; none when nothing does

        bool operator==(const RestoreEntry&) const = default;
    };

    /// An item a run that ended early left where only the administrator can finish with it (killed between a
    /// move and the change of owner after it): the script gives `path`, recursively, to `uid`:`gid`, but only
    /// while the item at `path` is still `identity`.
    struct Handover {
        std::string path;
        uint32_t uid = 0;
        uint32_t gid = 0;
        FileProbe::Identity identity;

        bool operator==(const Handover&) const = default;
    };

    /// Item number → no text when it succeeded, its message when it failed; a number missing gave no answer.
    using Answers = std::map<int64_t, std::optional<std::string>>;

    /// `text` as one single-quoted shell word: every single quote becomes '\'' and nothing else changes.
    static std::string quoted(std::string_view text);

    /// Moves each of `paths` to `<stagingRoot>/<i>/<its name>` and gives that folder to `uid`:`gid`; an item fails
    /// when its folder cannot be made or something already stands at its name there.
    static std::string stage(const std::vector<std::string>& paths, const std::string& stagingRoot, uint32_t uid,
                             uint32_t gid, const ShellTools& tools = ShellTools::native(),
                             const std::vector<Handover>& handovers = {});

    /// Puts each entry's source at its destination, owned by the entry's ids, moving what stands there into its
    /// aside folder first (given to `uid`:`gid`). An entry whose destination is still taken after that fails; what
    /// a failed entry moved aside goes back to the destination only where nothing stands there.
    static std::string restore(const std::vector<RestoreEntry>& entries, uint32_t uid, uint32_t gid,
                               const ShellTools& tools = ShellTools::native(),
                               const std::vector<Handover>& handovers = {});
    /// Either script also carries `handovers`, answered under the numbers that follow its own items'.

    /// Makes each of `folders` (this user's trash folder at the top of a mount this user may not write to, where
    /// the scripts' working folders for items of that mount lie) as a folder of `uid`:`gid` only; one that stands
    /// there already is taken over only when it is a real, empty folder of root's (left by a script that ended
    /// early). Answers for each folder under its number.
    static std::string prepare(const std::vector<std::string>& folders, uint32_t uid, uint32_t gid,
                               const ShellTools& tools = ShellTools::native());

    /// The answers in a script's standard output. Lines end at line feeds only (a carriage return before one is
    /// dropped); a later line for the same number replaces the earlier one; any other line is skipped.
    static Answers parse(std::string_view output);
};

} // namespace morvanel
