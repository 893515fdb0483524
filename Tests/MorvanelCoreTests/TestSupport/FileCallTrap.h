#pragma once

#include <filesystem>
#include <string>

#include "TestSupport/FileCallTrapState.h"

namespace morvanel::test {

/// Counts the calls that change the file system (writes, syncs, creations, folders, links, copies, modes, owners,
/// times, renames, removals) of an operation across all its processes: the test's forked child, and every program
/// that child starts (an administrator script's shell and its mv, mkdir, chown ...), which load the trap's library
/// through LD_PRELOAD; the test binary links it. All of them count in one counter in a shared file, and at the
/// N-th call the trap kills the whole operation, as a power cut would, or fails that one call with ENOSPC.
///
///     FileCallTrap trap;
///     trap.arm(n, FileCallTrap::Mode::killAfter);
///     test::Unprivileged::runInChild([&] { trap.enter(); operation(); return std::string(); });
///     trap.endOperation();
///     if (!trap.reached()) ... // the operation makes fewer than n calls
class FileCallTrap {
public:
    enum class Mode {
        killBefore = kTrapKillBefore,   ///< killed at the call, before it acts
        killHalfway = kTrapKillHalfway, ///< only calls that write bytes count: half of them are written, then the kill
        killAfter = kTrapKillAfter,     ///< killed once the call has acted, before its caller sees the result
        noSpace = kTrapNoSpace,         ///< the call fails with ENOSPC without acting; the operation goes on
    };

    FileCallTrap();
    ~FileCallTrap();
    /// Kills this process alone once its n-th counted call has acted (0: never), without starting an operation:
    /// for a check that runs in a forked child and starts no programs of its own that should count.
    static void armAt(int n);
    /// The calls that `failOnce` can make fail.
    enum class Call { open, read };
    /// Makes the n-th `call` from now (n from 1; open: open or openat, read: read) in this process on a file whose
    /// last path component is `name` fail once with `error`, as a full table of open files or an input/output error
    /// would; every other call goes through. Arming a call again replaces what was armed for it; error 0 disarms it.
    static void failOnce(Call call, const std::string& name, int error, int nth = 1);
    /// Whether the failure last armed for `call` has happened.
    static bool failed(Call call);
    static void failNextOpen(const std::string& name, int error) { failOnce(Call::open, name, error); }
    FileCallTrap(const FileCallTrap&) = delete;
    FileCallTrap& operator=(const FileCallTrap&) = delete;

    /// Sets the trap for the next operation: act at its n-th counted call (0: only count). In the parent.
    void arm(int n, Mode mode);
    /// In the forked child, before the operation: gives the child a process group of its own (what a kill ends)
    /// and makes it, and every program it starts from now on, count.
    void enter() const;
    /// In the parent, once the child has ended: ends whatever the operation left running and waits for it.
    void endOperation() const;

    bool reached() const;     ///< whether the operation reached the armed call
    int count() const;        ///< the calls counted so far
    std::string call() const; ///< the armed call as it was reached: its name, path and process
    static std::string name(Mode mode);

private:
    std::filesystem::path file_;
    FileCallTrapState* state_ = nullptr;
};

} // namespace morvanel::test
