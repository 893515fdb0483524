#pragma once

#include <string>

namespace morvanel::test {

/// Ends this process with SIGKILL right after its N-th call that moves or removes something in the file system
/// (rename, renameat, renameat2, unlink, unlinkat, rmdir) has acted, so a test can kill an operation at every
/// instant between its steps, not only at the ones it reports. The calls are this binary's own wrappers of the C
/// library's; they count only once armed, which a test does in a child process.
struct FileCallTrap {
    static void armAt(int n);
    /// Makes the next open (open, openat) of a file whose last path component is `name` fail once with `error`, as
    /// a full table of open files or an input/output error would; every other open goes through.
    static void failNextOpen(const std::string& name, int error);
};

} // namespace morvanel::test
