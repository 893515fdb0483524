#pragma once

// A machine for the removal engine's tests, as the application really runs on it: the engine as an unprivileged
// user (a user id of no account, with a home and a Trash of its own) and only its administrator scripts as root,
// through a stand-in for the password prompt. Plug-ins of root's lie in a system folder of root's, the user's own in
// a folder of the user's; as root the plug-ins' folders may lie on a small file system of their own, under a top
// folder of root's, or on a bind mount of the home's file system, and the whole world in memory.
//
//     test::RemovalWorld w({.ownFileSystem = 4 << 20});
//     const std::string p = w.plugin("P.vst3", test::RemovalWorld::Owner::root);
//     const auto child = w.asUser([&] { w.engine().execute(UninstallPlan("Acme", {p})); return std::string(); });
//     EXPECT_EQ(w.settled("after the uninstall"), "");

#include "MorvanelCore/Platform/PathContext.h"
#include "MorvanelCore/Platform/PrivilegedRunner.h"
#include "MorvanelCore/Platform/SignatureChecker.h"
#include "MorvanelCore/Platform/TrashBackend.h"
#include "MorvanelCore/Removal/UninstallEngine.h"
#include "TestSupport/TestSupport.h"
#include "TestSupport/Unprivileged.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace morvanel::test {

/// The administrator script's runner of the tests: the real `sh -s`, run as root (from a child of
/// `Unprivileged::runAsUser` by its saved root rights, as the password prompt would), each call's script and
/// prompt kept and its behaviour replaceable.
class ScriptRunner : public PrivilegedRunner {
public:
    /// Call number (from 0) → what runs in place of the script.
    std::map<size_t, std::function<std::string(const std::string& script)>> calls;
    std::vector<std::string> scripts;
    std::vector<std::string> prompts;

    std::string run(const std::string& script, const std::string& prompt) override;
    /// Runs `script` as root and returns what it printed; throws `PrivilegedError` as the application's runner does.
    static std::string real(const std::string& script);
};

/// A runner whose prompt is cancelled, or whose script fails before it moves anything.
struct FailingRunner : PrivilegedRunner {
    explicit FailingRunner(PrivilegedError error) : error(std::move(error)) {}
    std::string run(const std::string&, const std::string&) override { throw error; }
    PrivilegedError error;
};

/// A signature checker that accepts every copy.
struct AcceptingChecker final : SignatureChecker {
    bool isValid(const std::string&) const override { return true; }
};

/// `script` with a line that kills its shell (SIGKILL) before the `point`-th step of the shell function
/// `function` as it runs for item `item`; nullopt once `point` is past the last step. A step is what a working run
/// does: each check or command of the function's body (a line that starts with "if"), its answer "OK", and last the
/// function's end; the lines a failed step runs are none.
std::optional<std::string> killedAt(const std::string& script, const std::string& function, int item, int point);
/// `script` with a line that kills its shell before the first step of the shell function `function` whose line
/// holds `text`, as it runs for item `item`.
std::string killedBefore(const std::string& script, const std::string& function, int item, const std::string& text);

class RemovalWorld {
public:
    enum class Owner {
        user,  ///< the engine's user, in the user's folder
        root,  ///< root, in the system folder
        other, ///< another user (`nobody`), in the system folder: nothing here may give it back to them
    };
    struct Options {
        bool inMemory = false;     ///< the whole world on a file system in memory (as root): its syncs cost nothing
        size_t ownFileSystem = 0;  ///< the plug-ins' folders on a file system of this many bytes of their own (root)
        bool rootOwnedTop = false; ///< that file system's top folder is root's: the user cannot make its trash there
        bool bindMount = false;    ///< the plug-ins' folders on a bind mount of a folder of the home's (as root)
        bool asTestUser = false;   ///< the engine runs as the test's own user, in the test's own process
    };

    /// The user the engine runs as: a user id of no account as root (unless `asTestUser`), else the test's own.
    uid_t user() const { return user_; }
    gid_t group() const { return group_; }
    /// The engine's user of a world that does not run it as the test's own.
    static uid_t engineUser();
    static gid_t engineGroup();
    /// Whether the world can hold items of root's and other users' (the test runs as root).
    static bool canHoldOthersItems();

    RemovalWorld();
    explicit RemovalWorld(Options options);
    ~RemovalWorld();
    RemovalWorld(const RemovalWorld&) = delete;
    RemovalWorld& operator=(const RemovalWorld&) = delete;

    /// Runs `work` as the engine's user, in a child process (in this one with `asTestUser`).
    ChildResult asUser(const std::function<std::string()>& work,
                       std::chrono::seconds timeLimit = Unprivileged::defaultTimeLimit) const;
    /// A new engine on this world: its system Trash, `runner` and `signatures`.
    UninstallEngine engine() const;

    /// The engine's operations run as the engine's user, their reports (and the scripts the runner ran) brought
    /// back; a `PrivilegedError` is thrown again here, any other error as a `std::runtime_error`. `prepare` is
    /// called with the engine first.
    UninstallReport execute(const UninstallPlan& plan, const std::function<void(UninstallEngine&)>& prepare = {});
    UninstallReport reduce(const std::string& title, const std::vector<std::string>& paths,
                           const std::function<void(UninstallEngine&)>& prepare = {});
    RestoreReport restore(const HistoryRecord& record, const std::optional<std::set<std::string>>& only = std::nullopt,
                          const std::function<void(UninstallEngine&)>& prepare = {});
    /// A recovery as at launch, as the engine's user; its notes.
    std::vector<OperationFailure> recover();

    /// A universal plug-in bundle (an x86_64 slice and an arm64 one) whose bytes are its own, so that wherever it
    /// lies it is recognised; of `owner`, in that owner's folder.
    std::string plugin(const std::string& name, Owner owner);
    /// Gives `path` and everything in it to `uid`:`gid`.
    static void giveTo(const std::filesystem::path& path, uid_t uid, gid_t gid);

    std::filesystem::path pluginsFolder() const { return std::filesystem::path(root) / "Library/Audio/Plug-Ins"; }
    std::filesystem::path systemFolder() const { return pluginsFolder() / "VST3"; }
    std::filesystem::path userFolder() const { return pluginsFolder() / "CLAP"; }
    std::filesystem::path trashFolder() const { return std::filesystem::path(home) / ".local/share/Trash"; }
    std::filesystem::path stagingFolder() const {
        return std::filesystem::path(context.appDataDirectory()) / "Staging";
    }
    /// The Trash folders an item of the world may go to: the home's, and that of the plug-ins' own file system.
    std::vector<std::filesystem::path> trashFolders() const;
    std::vector<std::filesystem::path> stagingFolders() const;
    bool stagingIsEmpty() const;
    /// The info files of the Trash folders whose item is not there.
    std::vector<std::string> strayInfoFiles() const;

    /// Every file below a folder with its bytes (a link by its target); empty when nothing is there.
    static std::map<std::string, std::string> contentOf(const std::filesystem::path& root);
    /// Every bundle below the world that holds a plug-in's original files, whatever its name.
    std::vector<std::string> placesOf(const std::string& original) const;
    /// After an operation that went on past a failed call: which plug-ins lie nowhere, empty when none does.
    std::string lost(const std::string& at) const;
    /// Recovers as the application does at launch, then restores from History, as the user would, every record
    /// with items not back. Returns what is wrong, empty when nothing is: after the recovery, a plug-in that lies
    /// in more than one place or an info file without its item; after the restore, a failure, a record not fully
    /// restored, a plug-in not in its place as it was made (bytes and owners), or anything left in the staging
    /// folders or the Trash's records.
    std::string settled(const std::string& at);

    TempDir dir;
    std::string root = (dir / "root").string();
    std::string home = (dir / "home").string();
    PathContext context{"", ""};
    std::shared_ptr<TrashBackend> trash;
    std::shared_ptr<ScriptRunner> runner = std::make_shared<ScriptRunner>();
    std::shared_ptr<SignatureChecker> signatures = std::make_shared<AcceptingChecker>();
    std::map<std::string, std::map<std::string, std::string>> originals; ///< each plug-in's files as made
    std::map<std::string, std::pair<uid_t, gid_t>> owners;               ///< each plug-in's owner as made
    std::filesystem::path mountPoint; ///< the plug-ins' own file system or bind mount, when there is one

private:
    /// Runs `operation` as the engine's user and brings back its record's id, restored count and failures.
    struct Outcome {
        std::optional<UUID> record;
        int64_t restored = 0;
        std::vector<OperationFailure> failures;
    };
    Outcome run(const std::function<Outcome(UninstallEngine&)>& operation,
                const std::function<void(UninstallEngine&)>& prepare);
    /// The stored record with `id`.
    std::optional<HistoryRecord> recordNamed(const std::optional<UUID>& id) const;

    uid_t user_;
    gid_t group_;
    bool inProcess_;
    bool mountOwn(const std::filesystem::path& folder, const char* type, const std::string& options,
                  const std::filesystem::path& source = {}, unsigned long flags = 0);
    std::vector<std::filesystem::path> mounts_;
    std::filesystem::path bindSource_; ///< the folder the bind mount shows at the plug-ins' place
};

} // namespace morvanel::test

/// Skips the test when the world cannot hold items of root's (it does not run as root).
#define MVNL_NEEDS_OTHERS_ITEMS()                                                                                      \
    do {                                                                                                               \
        if (!::morvanel::test::RemovalWorld::canHoldOthersItems())                                                     \
            GTEST_SKIP() << "items of another user can only be made as root";                                          \
    } while (false)
