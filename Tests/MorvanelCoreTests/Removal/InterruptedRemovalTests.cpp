#include "MorvanelCore/Removal/UninstallEngine.h"

#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Platform/OsascriptRunner.h"
#include "MorvanelCore/Platform/SystemTrash.h"
#include "MorvanelCore/Removal/StagingJournal.h"
#include "TestSupport/FileCallTrap.h"
#include "TestSupport/MachOFixtures.h"
#include "TestSupport/TestSupport.h"
#include "TestSupport/Unprivileged.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace morvanel;
namespace fs = std::filesystem;
using morvanel::test::present;

namespace {

/// Every file below a folder with its bytes; empty when nothing is there.
std::map<std::string, std::string> contentOf(const fs::path& root) {
    std::map<std::string, std::string> out;
    if (!present(root)) return out;
    if (!fs::is_directory(fs::symlink_status(root))) return {{"", test::readFile(root)}};
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file()) out[it->path().lexically_relative(root).string()] = test::readFile(it->path());
    return out;
}

struct ShellRunner : PrivilegedRunner {
    std::string run(const std::string& script, const std::string&) override {
        return OsascriptRunner(false).run(script, "");
    }
};

struct AcceptingChecker final : SignatureChecker {
    bool isValid(const std::string&) const override { return true; }
};

/// A mount namespace of this process's own, in which the file systems a test mounts are seen by it and its children
/// only, and vanish with it; false when this process may not make one (it is not root).
bool privateMounts() {
    static const bool made = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
                             ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return made;
}

/// A machine with plug-ins of the user's and, as root, of another user's; each plug-in's bytes are its own, so
/// wherever it lies it is recognised. With `ownFileSystem` (as root) the plug-in folder is a small file system of
/// its own, so every move between it and the home crosses file systems.
struct World {
    test::TempDir dir;
    std::string root = (dir / "root").string();
    std::string home = (dir / "home").string();
    PathContext context{"", ""};
    std::map<std::string, std::map<std::string, std::string>> originals; ///< each plug-in's files as made
    fs::path mountPoint;                                                 ///< the plug-in folder, when mounted
    std::vector<fs::path> mounts;                                        ///< the file systems mounted, in order

    bool mountOwn(const fs::path& folder, const char* options) {
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options) != 0) {
            ADD_FAILURE() << "cannot mount a file system at " << folder << ": " << std::strerror(errno);
            return false;
        }
        mounts.push_back(folder);
        return true;
    }

    /// With `inMemory` (as root) the whole world lies on a file system in memory: its many syncs then cost nothing,
    /// and a killed process leaves what it wrote either way.
    explicit World(bool ownFileSystem = false, bool inMemory = false) {
        if (inMemory) mountOwn(dir.path(), "size=64m,mode=0700");
        fs::create_directories(root);
        fs::create_directories(home);
        context = PathContext(root, home);
        if (!ownFileSystem) return;
        const fs::path folder = fs::path(root) / "Library/Audio/Plug-Ins/VST3";
        fs::create_directories(folder);
        if (mountOwn(folder, "size=4m,mode=0755")) mountPoint = folder;
    }
    ~World() {
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    fs::path trashFolder() const { return fs::path(home) / ".local/share/Trash"; }
    fs::path stagingFolder() const { return fs::path(context.appDataDirectory()) / "Staging"; }
    /// The Trash folders an item of the world may go to: the home's, and that of the plug-ins' own file system.
    std::vector<fs::path> trashFolders() const {
        std::vector<fs::path> out{trashFolder()};
        if (!mountPoint.empty()) out.push_back(mountPoint / (".Trash-" + std::to_string(::getuid())));
        return out;
    }
    std::vector<fs::path> stagingFolders() const {
        std::vector<fs::path> out{stagingFolder()};
        if (!mountPoint.empty()) out.push_back(trashFolders().back() / "Morvanel Staging");
        return out;
    }
    UninstallEngine engine() const {
        return UninstallEngine(context, std::make_shared<SystemTrash>(trashFolder().string()),
                               std::make_shared<ShellRunner>(), std::make_shared<AcceptingChecker>());
    }

    /// A universal plug-in bundle (an x86_64 slice and an arm64 one), given to another user when `protectedItem`.
    std::string plugin(const std::string& name, bool protectedItem) {
        using Entry = test::MachOFixtures::FatEntry;
        const fs::path bundle = fs::path(root) / "Library/Audio/Plug-Ins/VST3" / name;
        std::string bytes =
            test::MachOFixtures::fatHeader({Entry{0x01000007, 3, 300, 1000}, Entry{0x0100000C, 0, 1300, 800}});
        bytes.resize(300, '\0');
        test::writeFile(bundle / "Contents/MacOS" / bundle.stem(),
                        bytes + std::string(1000, 'x') + std::string(800, 'a'));
        test::writeFile(bundle / "Contents/Resources/name.txt", name);
        if (protectedItem) giveAway(bundle);
        originals[bundle.string()] = contentOf(bundle);
        return bundle.string();
    }

    /// Gives `item` and everything in it to another user.
    static void giveAway(const fs::path& item) {
        for (auto it = fs::recursive_directory_iterator(item); it != fs::recursive_directory_iterator(); ++it)
            EXPECT_EQ(::lchown(it->path().c_str(), test::Unprivileged::userID, test::Unprivileged::groupID), 0);
        EXPECT_EQ(::lchown(item.c_str(), test::Unprivileged::userID, test::Unprivileged::groupID), 0);
    }

    /// Every folder below the world that holds a plug-in's original files, whatever its name (the Trash may have
    /// given it another, a move onto a missing folder's name another still).
    std::vector<std::string> placesOf(const std::string& original) const {
        std::vector<std::string> out;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(dir.path(), ec), end; !ec && it != end; it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec) && contentOf(it->path()) == originals.at(original))
                out.push_back(it->path().string());
        return out;
    }

    /// After an operation that went on past a failed call: which plug-ins are lost, empty when none is. Where
    /// they lie, their records, the Trash and the staging folders are judged after the recovery that follows.
    std::string lost(const std::string& at) const {
        std::string wrong;
        for (const auto& [original, content] : originals)
            if (placesOf(original).empty()) wrong += at + ": " + original + " lies nowhere\n";
        return wrong;
    }

    /// The Trash folder whose `files` holds `place`, if any.
    std::optional<fs::path> trashHolding(const fs::path& place) const {
        for (const auto& trash : trashFolders())
            if (place.parent_path() == trash / "files") return trash;
        return std::nullopt;
    }

    /// After a new engine's recovery: every plug-in is at its place with the history saying so, or in a Trash
    /// (with its info file) under a history record that brings it back byte for byte; nothing in the staging
    /// folders; no plug-in twice; no Trash info file without its item. Returns what is wrong, empty when nothing is.
    std::string broken(const std::string& at) {
        std::string wrong;
        auto fail = [&](const std::string& text) { wrong += at + ": " + text + "\n"; };
        for (const auto& folder : stagingFolders())
            if (present(folder) && !fs::is_empty(folder))
                fail("the staging folder " + folder.string() + " is not empty");
        for (const auto& trash : trashFolders()) {
            std::error_code ec;
            for (fs::directory_iterator it(trash / "info", ec), end; !ec && it != end; it.increment(ec)) {
                const std::string name = it->path().filename();
                constexpr std::string_view suffix = ".trashinfo";
                if (name.size() > suffix.size() && name.ends_with(suffix) &&
                    !present(trash / "files" / name.substr(0, name.size() - suffix.size())))
                    fail("the info file " + it->path().string() + " has no item");
            }
        }
        const auto history = HistoryStore(context).load();
        for (const auto& [original, content] : originals) {
            const auto places = placesOf(original);
            std::vector<std::pair<HistoryRecord, TrashedItem>> records;
            for (const auto& record : history)
                for (const auto& item : record.items)
                    if (item.originalPath == original && !item.restored) records.emplace_back(record, item);
            if (places.size() != 1) {
                fail(original + " lies in " + std::to_string(places.size()) + " places");
                continue;
            }
            if (places[0] == original) {
                if (!records.empty()) fail(original + " is in its place, and History says it is in the Trash");
                continue;
            }
            if (records.size() != 1) {
                fail(original + " is at " + places[0] + " with " + std::to_string(records.size()) + " records");
                continue;
            }
            const auto& [record, item] = records[0];
            if (item.trashPath != places[0]) fail(original + " is at " + places[0] + ", recorded at " + item.trashPath);
            const auto trash = trashHolding(places[0]);
            if (!trash) {
                fail(original + " is not in the Trash");
                continue;
            }
            const fs::path info = *trash / "info" / (fs::path(places[0]).filename().string() + ".trashinfo");
            if (!present(info)) fail(original + " has no info file");
            // Only this user or root may be given an item back: a plug-in of another user comes back as root's.
            HistoryRecord giveBack = record;
            for (auto& it : giveBack.items)
                if (it.ownerUID != ::getuid()) it.ownerUID = it.ownerGID = 0;
            const auto report = engine().restore(giveBack, std::set<std::string>{original});
            if (report.restored != 1 || contentOf(original) != content)
                fail(original + " did not come back as it was" +
                     (report.failures.empty() ? "" : ": " + report.failures[0].message));
        }
        return wrong;
    }
};

struct KillCase {
    std::string key; ///< the case's part of the test's name
    std::string name;
    bool needsRoot;     ///< it makes items of another user
    bool ownFileSystem; ///< the plug-ins lie on a file system of their own
    /// Makes the plug-ins and whatever went before (a removal to restore); returns the operation to kill.
    std::function<std::function<void(UninstallEngine&)>(World&)> prepare;
};

std::function<void(UninstallEngine&)> uninstallOf(std::vector<std::string> paths) {
    return [paths](UninstallEngine& engine) { engine.execute(UninstallPlan("Acme", paths)); };
}

std::function<void(UninstallEngine&)> restoreOf(const HistoryRecord& record) {
    return [record](UninstallEngine& engine) { engine.restore(record, std::nullopt); };
}

std::function<void(UninstallEngine&)> reduceOf(std::vector<std::string> paths) {
    return [paths](UninstallEngine& engine) { engine.reduce("Acme", paths, nullptr); };
}

/// The record of `operation`; a plug-in of another user is recorded as root's, so that it may come back (through
/// the script, where a copy of another user's stands in its place).
HistoryRecord removed(World& w, std::function<void(UninstallEngine&)> operation) {
    auto engine = w.engine();
    operation(engine);
    auto history = HistoryStore(w.context).load();
    EXPECT_EQ(history.size(), 1u);
    if (history.empty()) return {};
    for (auto& item : history.front().items)
        if (item.ownerUID != ::getuid()) item.ownerUID = item.ownerGID = 0;
    HistoryStore(w.context).save(history);
    return history.front();
}

const std::vector<KillCase>& killCases() {
    static const std::vector<KillCase> all = {
        {"uninstallOwn", "uninstall of the user's own items", false, false,
         [](World& w) {
             return uninstallOf({w.plugin("A.vst3", false), w.plugin("B.vst3", false)});
         }},
        {"uninstallStaged", "uninstall of staged items", true, false,
         [](World& w) {
             return uninstallOf({w.plugin("P.vst3", true), w.plugin("Q.vst3", true), w.plugin("U.vst3", false)});
         }},
        {"reduce", "Intel-part removal", false, false,
         [](World& w) {
             return reduceOf({w.plugin("A.vst3", false), w.plugin("B.vst3", false)});
         }},
        {"reduceProtected", "Intel-part removal of protected plug-ins", true, false,
         [](World& w) {
             return reduceOf({w.plugin("P.vst3", true), w.plugin("U.vst3", false)});
         }},
        {"restoreDirect", "direct restore", false, false,
         [](World& w) {
             return restoreOf(removed(w, uninstallOf({w.plugin("A.vst3", false), w.plugin("B.vst3", false)})));
         }},
        {"restoreStaged", "restore of staged items", true, false,
         [](World& w) {
             return restoreOf(removed(w, uninstallOf({w.plugin("P.vst3", true), w.plugin("U.vst3", false)})));
         }},
        {"restoreReduction", "restore of a reduction", false, false,
         [](World& w) { return restoreOf(removed(w, reduceOf({w.plugin("A.vst3", false)}))); }},
        {"restoreProtectedReduction", "restore of a protected reduction, through the script", true, false,
         [](World& w) { return restoreOf(removed(w, reduceOf({w.plugin("P.vst3", true)}))); }},
        {"uninstallOtherFileSystem", "uninstall from a file system of its own", true, true,
         [](World& w) {
             return uninstallOf({w.plugin("P.vst3", true), w.plugin("U.vst3", false)});
         }},
        {"reduceOtherFileSystem", "Intel-part removal on a file system of its own", true, true,
         [](World& w) {
             return reduceOf({w.plugin("P.vst3", true), w.plugin("U.vst3", false)});
         }},
        {"restoreStagedOtherFileSystem", "restore of staged items to a file system of its own", true, true,
         [](World& w) {
             return restoreOf(removed(w, uninstallOf({w.plugin("P.vst3", true), w.plugin("U.vst3", false)})));
         }},
        // The plug-in went to the Trash of its own file system and its copy is another user's: it comes back
        // through the script, by way of the staging folder in the home.
        {"restoreScriptFromOtherTrash", "restore through the script from the Trash of a file system of its own", true,
         true,
         [](World& w) {
             const std::string plugin = w.plugin("U.vst3", false);
             const auto record = removed(w, reduceOf({plugin}));
             World::giveAway(plugin);
             return restoreOf(record);
         }},
    };
    return all;
}

/// How the operation is cut short at its n-th call: killed once the call has acted (before its caller sees the
/// result), killed halfway through a call that writes bytes, or the call failing for lack of space while the
/// operation goes on; or killed after a call and then the next engine's recovery killed after each of its own
/// calls, before a third engine recovers.
/// Killed before call n + 1 leaves the disk as killed after call n does (nothing is changed between the two), so
/// "before" is not run again. A rename, a folder made or removed, a link, a change of mode, owner or time acts
/// whole or not at all: halfway through it is what after it is, and only calls that write bytes (writes and
/// copies) are cut halfway.
enum class Cut { killAfter, killHalfway, noSpace, recoveryKilled };

std::string nameOf(Cut cut) {
    switch (cut) {
    case Cut::killAfter: return "killAfter";
    case Cut::killHalfway: return "killHalfway";
    case Cut::noSpace: return "noSpace";
    case Cut::recoveryKilled: return "recoveryKilled";
    }
    return "";
}

/// With the recovery killed, the operation is killed at this many of its calls, spread over all of them: each
/// needs the operation run again for every call of the recovery.
constexpr int kKilledRecoveries = 6;

/// Each case and cut is run as this many tests, each cutting the operation at every this-many-th of its calls.
constexpr int kParts = 2;

struct KillShard {
    size_t kase;
    Cut cut;
    int part; ///< from 0
};

std::string nameOf(const KillShard& shard) {
    return killCases()[shard.kase].key + "_" + nameOf(shard.cut) + "_" + std::to_string(shard.part + 1) + "of" +
           std::to_string(kParts);
}

void PrintTo(const KillShard& shard, std::ostream* out) {
    *out << nameOf(shard);
}

/// Tests for each case, cut and part, so that they run side by side.
class InterruptedRemoval : public testing::TestWithParam<KillShard> {};

std::vector<KillShard> killShards() {
    std::vector<KillShard> out;
    for (size_t kase = 0; kase < killCases().size(); ++kase)
        for (const Cut cut : {Cut::killAfter, Cut::killHalfway, Cut::noSpace, Cut::recoveryKilled})
            for (int part = 0; part < kParts; ++part) out.push_back({kase, cut, part});
    return out;
}

} // namespace

TEST_P(InterruptedRemoval, KilledAtEveryFileSystemCallLosesTrackOfNothing) {
    using Mode = test::FileCallTrap::Mode;
    const KillCase& kase = killCases()[GetParam().kase];
    const Cut cut = GetParam().cut;
    const int part = GetParam().part;
    if (kase.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "items of another user can only be made as root";
    if (kase.ownFileSystem && !privateMounts()) GTEST_SKIP() << "a file system can only be mounted as root";
    const Mode mode = cut == Cut::killHalfway ? Mode::killHalfway
                      : cut == Cut::noSpace   ? Mode::noSpace
                                              : Mode::killAfter;

    test::FileCallTrap trap;
    // Runs `work` in a child whose n-th call the trap acts at (0: none); whether it got that far.
    const auto armed = [&](int n, Mode at, const std::function<void()>& work) {
        trap.arm(n, at);
        const auto child = test::Unprivileged::runInChild([&] {
            trap.enter();
            try {
                work();
            } catch (const std::exception& error) {
                return std::string("failed: ") + error.what(); // a failure of its own is an outcome like another
            }
            return std::string("finished");
        });
        trap.endOperation();
        if (!trap.reached() || at == Mode::noSpace) EXPECT_TRUE(child.finished()) << kase.name << ": " << child.detail;
        return trap.reached();
    };
    const auto recover = [](World& w) {
        std::vector<OperationFailure> notes;
        w.engine().recoverStaging("", notes);
    };
    // A world made anew with the operation cut at its n-th call; false when the operation makes fewer calls.
    std::optional<World> w;
    const auto cutAt = [&](int n) {
        w.reset();
        w.emplace(kase.ownFileSystem, privateMounts());
        const auto operation = kase.prepare(*w);
        return armed(n, mode, [&] {
            auto engine = w->engine();
            operation(engine);
        });
    };

    int points = 0, recoveryPoints = 0;
    bool failed = false;
    // Judges the world the operation cut at call n left, after a recovery; when m > 0, after a recovery killed at
    // its m-th call and then another. Returns whether the first recovery ran to its end.
    const auto judge = [&](int n, int m) {
        std::string at =
            kase.name + ", " + test::FileCallTrap::name(mode) + " call " + std::to_string(n) + " (" + trap.call() + ")";
        std::string wrong = mode == Mode::noSpace ? w->lost(at + ", after the operation") : "";
        const bool recovered = m == 0 || !armed(m, Mode::killAfter, [&] { recover(*w); });
        if (!recovered) {
            ++recoveryPoints;
            at += ", the recovery killed after call " + std::to_string(m) + " (" + trap.call() + ")";
        }
        if (wrong.empty()) {
            recover(*w);
            wrong = w->broken(at);
        }
        EXPECT_TRUE(wrong.empty()) << wrong;
        failed = !wrong.empty();
        return recovered;
    };
    if (cut != Cut::recoveryKilled) {
        for (int n = 1 + part; !failed && cutAt(n); n += kParts) {
            ++points;
            judge(n, 0);
        }
    } else {
        cutAt(0);
        const int calls = trap.count();
        for (int k = 1 + part, last = 0; k <= kKilledRecoveries && !failed; k += kParts) {
            const int n = std::max(1, k * calls / kKilledRecoveries);
            if (n == last) continue;
            last = n;
            ++points;
            for (int m = 1; !failed && cutAt(n) && !judge(n, m); ++m) {
            }
        }
    }
    EXPECT_GT(points, 0) << kase.name << " made no file-system call";
    std::cout << "[ kill points ] " << kase.name << ", " << nameOf(cut) << ", part " << part + 1 << " of " << kParts
              << ": " << points;
    if (cut == Cut::recoveryKilled) std::cout << " of the operation, the recovery killed at " << recoveryPoints;
    std::cout << std::endl;
}

INSTANTIATE_TEST_SUITE_P(EveryCall, InterruptedRemoval, testing::ValuesIn(killShards()),
                         [](const testing::TestParamInfo<KillShard>& info) { return nameOf(info.param); });

TEST(InterruptedRemoval, ADamagedJournalStrandsNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "items of another user can only be made as root";
    using Damage = std::function<std::string(const std::string&)>;
    struct Row {
        std::string name;
        Damage damage;
        bool notesLost; ///< nothing of the notes can be read: only the layout tells what lies where
    };
    const auto lastLineStart = [](const std::string& j) { return j.rfind('\n', j.size() - 2) + 1; };
    const std::vector<Row> rows = {
        {"last line cut after 1 byte", [&](const std::string& j) { return j.substr(0, lastLineStart(j) + 1); }, false},
        {"last line cut in half", [&](const std::string& j) { return j.substr(0, (lastLineStart(j) + j.size()) / 2); },
         false},
        {"last line without its line feed", [](const std::string& j) { return j.substr(0, j.size() - 1); }, false},
        {"first line garbled", [](const std::string& j) { return "{\"tit" + j.substr(j.find('\n')); }, false},
        {"a note glued to a torn line",
         [](const std::string& j) {
             const size_t third = j.find('\n', j.find('\n') + 1) + 1;
             return j.substr(0, third) + "{\"move\":\"it" + j.substr(third);
         },
         false},
        {"empty", [](const std::string&) { return std::string(); }, true},
        {"binary noise", [](const std::string&) { return std::string("\x01\xff{\x00\x93\n\x7f", 7); }, true},
    };
    for (const auto& row : rows) {
        World w;
        const std::vector<std::string> paths = {w.plugin("P.vst3", true), w.plugin("Q.vst3", true),
                                                w.plugin("U.vst3", false)};
        // A real run killed once its protected items are staged and its own item has gone to the Trash.
        const auto child = test::Unprivileged::runInChild([&] {
            auto engine = w.engine();
            engine.onStep = [](UninstallEngine::Step step) {
                if (step == UninstallEngine::Step::trashed) ::raise(SIGKILL);
            };
            engine.execute(UninstallPlan("Acme", paths));
            return std::string("finished");
        });
        ASSERT_FALSE(child.finished()) << row.name;
        const auto folders = FileProbe::listing(w.stagingFolder().string());
        ASSERT_EQ(folders.size(), 1u) << row.name;
        const std::string journal = StagingJournal::fileIn((w.stagingFolder() / folders[0]).string());
        test::writeFile(journal, row.damage(test::readFile(journal)));

        std::vector<OperationFailure> notes;
        w.engine().recoverStaging("", notes);
        EXPECT_FALSE(present(w.stagingFolder())) << row.name;
        if (!row.notesLost) {
            const std::string wrong = w.broken(row.name);
            EXPECT_TRUE(wrong.empty()) << wrong;
            continue;
        }
        // With no note left, what was staged goes to the Trash under a record of where it was found, and is named
        // in the report; what had reached the Trash before stays there with its info file.
        const auto history = HistoryStore(w.context).load();
        for (const auto& path : paths) {
            const auto places = w.placesOf(path);
            ASSERT_EQ(places.size(), 1u) << path << ", " << row.name;
            EXPECT_EQ(fs::path(places[0]).parent_path(), w.trashFolder() / "files") << path << ", " << row.name;
            const fs::path info = w.trashFolder() / "info" / (fs::path(places[0]).filename().string() + ".trashinfo");
            ASSERT_TRUE(present(info)) << path << ", " << row.name;
            if (test::readFile(info).find("\nPath=" + SystemTrash::escapedPath(path) + "\n") != std::string::npos)
                continue; // went to the Trash before the notes were lost
            bool recorded = false;
            for (const auto& record : history)
                for (const auto& item : record.items) recorded = recorded || item.trashPath == places[0];
            EXPECT_TRUE(recorded) << path << ", " << row.name;
            const std::string file = fs::path(path).filename();
            EXPECT_TRUE(
                std::any_of(notes.begin(), notes.end(),
                            [&](const OperationFailure& note) { return fs::path(note.path).filename() == file; }))
                << path << " is not in the report, " << row.name;
        }
    }
}

TEST(InterruptedRemoval, TwoEnginesAtOnceKeepToTheirOwnStagingFolders) {
    // Each engine recovers the others' folders first and removes an emptied `Staging`, while the other makes its
    // own folder there: neither loses its folder, and nothing is left behind.
    World w;
    constexpr int kRuns = 40;
    std::vector<std::string> paths[2];
    for (int side = 0; side < 2; ++side)
        for (int run = 0; run < kRuns; ++run)
            paths[side].push_back(w.plugin("S" + std::to_string(side) + "-" + std::to_string(run) + ".vst3", false));
    std::vector<std::string> problems[2];
    auto work = [&](int side) {
        for (const auto& path : paths[side]) {
            auto engine = w.engine();
            const auto report = engine.execute(UninstallPlan("Acme", {path}));
            for (const auto& failure : report.failures)
                if (failure.path == path) problems[side].push_back(path + ": " + failure.message);
            if (!report.record) problems[side].push_back(path + " has no record");
        }
    };
    std::thread other(work, 1);
    work(0);
    other.join();
    for (const auto& side : problems) EXPECT_TRUE(side.empty()) << side.front();
    EXPECT_FALSE(present(w.stagingFolder()));
}

TEST(InterruptedRemoval, AHistoryThatCannotBeReadForAMomentLosesNoRecord) {
    World w;
    for (const char* name : {"E1.vst3", "E2.vst3", "E3.vst3"})
        ASSERT_TRUE(w.engine().execute(UninstallPlan("Earlier", {w.plugin(name, false)})).record);
    const HistoryStore store(w.context);
    const auto earlier = store.load();
    ASSERT_EQ(earlier.size(), 3u);

    // An uninstall whose first read of the history fails: its record is not written over the three, its journal
    // waits, and the next operation's recovery records what it moved.
    const std::string item = w.plugin("New.vst3", false);
    test::FileCallTrap::failNextOpen("history.json", EMFILE);
    const auto report = w.engine().execute(UninstallPlan("New", {item}));
    ASSERT_TRUE(report.record);
    ASSERT_FALSE(report.failures.empty());
    EXPECT_EQ(report.failures.back().path, "History");
    EXPECT_EQ(report.failures.back().message.rfind("Automatic restore unavailable: ", 0), 0u);
    EXPECT_NE(report.failures.back().message.find(std::strerror(EMFILE)), std::string::npos);
    EXPECT_EQ(store.load(), earlier);
    EXPECT_FALSE(present(store.damagedFile()));
    EXPECT_TRUE(present(w.stagingFolder()));

    // A recovery whose read of the history fails leaves the folder as it is, for a later one.
    std::vector<OperationFailure> notes;
    test::FileCallTrap::failNextOpen("history.json", EIO);
    w.engine().recoverStaging("", notes);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].path, "History");
    EXPECT_EQ(store.load(), earlier);
    EXPECT_TRUE(present(w.stagingFolder()));

    notes.clear();
    w.engine().recoverStaging("", notes);
    const auto after = store.load();
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(std::vector<HistoryRecord>(after.begin() + 1, after.end()), earlier);
    ASSERT_EQ(after.front().items.size(), 1u);
    EXPECT_EQ(after.front().items[0].originalPath, item);
    EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [&](const OperationFailure& n) { return n.path == item; }));

    // A restore whose first read of the history fails moves nothing and stores nothing.
    test::FileCallTrap::failNextOpen("history.json", EIO);
    EXPECT_THROW(w.engine().restore(earlier[0], std::nullopt), std::runtime_error);
    EXPECT_EQ(store.load(), after);
    EXPECT_EQ(w.placesOf(earlier[0].items[0].originalPath), std::vector<std::string>{earlier[0].items[0].trashPath});
    const std::string wrong = w.broken("after the failed reads");
    EXPECT_TRUE(wrong.empty()) << wrong;
}

TEST(InterruptedRemoval, ARestoreFromAnOldCopyOfTheRecordKeepsWhatAnotherRestoreDid) {
    struct CancellingRunner : PrivilegedRunner {
        std::string run(const std::string&, const std::string&) override { throw PrivilegedError::cancelled(); }
    };
    struct Row {
        std::string name;
        bool needsRoot;
        std::function<std::vector<std::string>(World&)> plugins;
        std::function<std::function<void(UninstallEngine&)>(const std::vector<std::string>&)> removal;
        bool otherCancelled; ///< the other engine's restore was cancelled at the password prompt
    };
    const std::vector<Row> rows = {
        {"the other restored the record", false,
         [](World& w) {
             return std::vector<std::string>{w.plugin("A.vst3", false), w.plugin("B.vst3", false)};
         },
         uninstallOf, false},
        // Through the script both times: another user's reduced copy stands in the plug-in's place.
        {"the other's restore was cancelled", true,
         [](World& w) { return std::vector<std::string>{w.plugin("P.vst3", true)}; }, reduceOf, true},
    };
    for (const auto& row : rows) {
        if (row.needsRoot && ::geteuid() != 0) continue;
        World w;
        const auto plugins = row.plugins(w);
        const HistoryRecord old = removed(w, row.removal(plugins)); // what one copy read when it showed the history
        UninstallEngine other = w.engine();
        if (row.otherCancelled) {
            other.runner = std::make_shared<CancellingRunner>();
            EXPECT_THROW(other.restore(old, std::nullopt), PrivilegedError) << row.name;
        } else {
            EXPECT_EQ(other.restore(old, std::nullopt).restored, static_cast<int64_t>(plugins.size())) << row.name;
        }

        const auto report = w.engine().restore(old, std::nullopt);
        EXPECT_EQ(report.restored, static_cast<int64_t>(plugins.size())) << row.name;
        for (const auto& failure : report.failures)
            ADD_FAILURE() << row.name << ": " << failure.path << ": " << failure.message;
        const auto history = HistoryStore(w.context).load();
        ASSERT_EQ(history.size(), 1u) << row.name;
        EXPECT_TRUE(history[0].isFullyRestored()) << row.name;
        for (const auto& plugin : plugins)
            EXPECT_EQ(w.placesOf(plugin), std::vector<std::string>{plugin}) << plugin << ", " << row.name;
        // Restored once more from the same old copy: nothing moves, nothing is marked removed again.
        EXPECT_TRUE(w.engine().restore(old, std::nullopt).failures.empty()) << row.name;
        EXPECT_EQ(HistoryStore(w.context).load(), history) << row.name;
    }
}
