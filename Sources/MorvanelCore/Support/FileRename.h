#pragma once

#include <string>

namespace morvanel {

/// Renames that never replace what stands at the target, shared by the Trash, the removal engine and the stores.
struct FileRename {
    /// Renames `source` to `target` unless something stands at `target`; where the file system cannot tell that in
    /// the rename itself, it looks first. Returns 0, or the error number (EEXIST when the target is taken).
    static int withoutReplacing(const std::string& source, const std::string& target);
};

} // namespace morvanel
