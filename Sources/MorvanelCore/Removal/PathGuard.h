#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace morvanel {

struct PathContext;

/// The fixed fence around every removal: whether a path may be removed at all, and if not, the one sentence that
/// says why. Shared plug-in folders, the support folders of the platform and of licence managers, this
/// application's own folder and everything outside a short list of places where plug-ins and their leftovers live
/// are out of reach. Immutable once built; any thread may ask at once.
class PathGuard {
public:
    explicit PathGuard(const PathContext& context);

    /// No value when the path may be removed, else the localised refusal. The path is judged as written and, when
    /// that passes, in its physical form (parent folder resolved through its links), so a linked parent that
    /// leads into a guarded folder is refused while a link itself is judged by where it lies.
    std::optional<std::string> refusal(const std::string& path) const;

    // Path keys, in the order they are checked.
    std::vector<std::string> allowedRoots;       ///< removal happens only strictly inside one of these
    std::unordered_set<std::string> neverRemove; ///< never removed themselves; what lies inside may be
    std::vector<std::string> neverTouchInside;   ///< never removed, nor anything inside them

private:
    /// The checks on the text alone; nothing is resolved.
    std::optional<std::string> refusalOfLiteral(std::string_view path) const;
};

} // namespace morvanel
