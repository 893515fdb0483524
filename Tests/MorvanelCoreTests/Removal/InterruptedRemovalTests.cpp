#include "MorvanelCore/Removal/UninstallEngine.h"

#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Platform/SystemTrash.h"
#include "MorvanelCore/Removal/StagingJournal.h"
#include "TestSupport/FileCallTrap.h"
#include "TestSupport/RemovalWorld.h"
#include "TestSupport/TestSupport.h"
#include "TestSupport/Unprivileged.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace morvanel;
namespace fs = std::filesystem;
using morvanel::test::present;
using World = test::RemovalWorld;
using Owner = World::Owner;

namespace {

using Operation = std::function<void(UninstallEngine&)>;

struct KillCase {
    std::string key; ///< the case's part of the test's name
    std::string name;
    World::Options world; ///< the plug-ins' folders: in the home's file system, one of their own or a bind mount
    bool needsRoot;       ///< it makes items of root's, or mounts a file system
    /// Makes the plug-ins and whatever went before (a removal to restore); returns the operation to cut short.
    std::function<Operation(World&)> prepare;
};

Operation uninstallOf(std::vector<std::string> paths) {
    return [paths](UninstallEngine& engine) { engine.execute(UninstallPlan("Acme", paths)); };
}

Operation restoreOf(const HistoryRecord& record) {
    return [record](UninstallEngine& engine) { engine.restore(record, std::nullopt); };
}

Operation reduceOf(std::vector<std::string> paths) {
    return [paths](UninstallEngine& engine) { engine.reduce("Acme", paths, nullptr); };
}

/// Runs `operation` to its end as the engine's user, and returns the record it wrote.
HistoryRecord removed(World& w, const Operation& operation) {
    const auto child = w.asUser([&] {
        auto engine = w.engine();
        operation(engine);
        return std::string();
    });
    EXPECT_TRUE(child.finished()) << child.detail;
    const auto history = HistoryStore(w.context).load();
    EXPECT_FALSE(history.empty());
    return history.empty() ? HistoryRecord{} : history.front();
}

/// A small file system of the plug-ins' own, its top the user's or root's; a bind mount of the home's.
constexpr World::Options kOwnFileSystem{.ownFileSystem = 4 << 20};
constexpr World::Options kRootOwnedTop{.ownFileSystem = 4 << 20, .rootOwnedTop = true};
constexpr World::Options kBindMount{.bindMount = true};

const std::vector<KillCase>& killCases() {
    static const std::vector<KillCase> all = {
        {"uninstallOwn",
         "uninstall of the user's own items",
         {},
         false,
         [](World& w) {
             return uninstallOf({w.plugin("A.vst3", Owner::user), w.plugin("B.vst3", Owner::user)});
         }},
        {"uninstallStaged",
         "uninstall of staged items",
         {},
         true,
         [](World& w) {
             return uninstallOf(
                 {w.plugin("P.vst3", Owner::root), w.plugin("Q.vst3", Owner::root), w.plugin("U.vst3", Owner::user)});
         }},
        {"reduce",
         "Intel-part removal",
         {},
         false,
         [](World& w) {
             return reduceOf({w.plugin("A.vst3", Owner::user), w.plugin("B.vst3", Owner::user)});
         }},
        {"reduceProtected",
         "Intel-part removal of protected plug-ins",
         {},
         true,
         [](World& w) {
             return reduceOf({w.plugin("P.vst3", Owner::root), w.plugin("U.vst3", Owner::user)});
         }},
        {"restoreDirect",
         "direct restore",
         {},
         false,
         [](World& w) {
             return restoreOf(
                 removed(w, uninstallOf({w.plugin("A.vst3", Owner::user), w.plugin("B.vst3", Owner::user)})));
         }},
        {"restoreStaged",
         "restore of staged items, through the script",
         {},
         true,
         [](World& w) {
             return restoreOf(
                 removed(w, uninstallOf({w.plugin("P.vst3", Owner::root), w.plugin("U.vst3", Owner::user)})));
         }},
        {"restoreReduction",
         "restore of a reduction",
         {},
         false,
         [](World& w) { return restoreOf(removed(w, reduceOf({w.plugin("A.vst3", Owner::user)}))); }},
        {"restoreProtectedReduction",
         "restore of a protected reduction, through the script",
         {},
         true,
         [](World& w) { return restoreOf(removed(w, reduceOf({w.plugin("P.vst3", Owner::root)}))); }},
        // The Trash gives the item the name its earlier removal had, which an old record still names.
        {"reuseTrashName",
         "uninstall again of a plug-in restored before",
         {},
         false,
         [](World& w) {
             const std::string plugin = w.plugin("A.vst3", Owner::user);
             const auto record = removed(w, uninstallOf({plugin}));
             removed(w, restoreOf(record));
             return uninstallOf({plugin});
         }},
        // A Linux file name can be any bytes; the record names it exactly.
        {"uninstallOddName",
         "uninstall of a plug-in whose name is not UTF-8",
         {},
         false,
         [](World& w) { return uninstallOf({w.plugin("Caf\xe9.vst3", Owner::user)}); }},
        {"uninstallOtherFileSystem", "uninstall from a file system of its own", kOwnFileSystem, true,
         [](World& w) {
             return uninstallOf({w.plugin("P.vst3", Owner::root), w.plugin("U.vst3", Owner::user)});
         }},
        {"reduceOtherFileSystem", "Intel-part removal on a file system of its own", kOwnFileSystem, true,
         [](World& w) {
             return reduceOf({w.plugin("P.vst3", Owner::root), w.plugin("U.vst3", Owner::user)});
         }},
        {"restoreStagedOtherFileSystem", "restore of staged items to a file system of its own", kOwnFileSystem, true,
         [](World& w) {
             return restoreOf(
                 removed(w, uninstallOf({w.plugin("P.vst3", Owner::root), w.plugin("U.vst3", Owner::user)})));
         }},
        // The plug-in went to the Trash of its own file system and its copy is root's: it comes back through the
        // script, by way of the staging folder on that file system.
        {"restoreScriptFromOtherTrash", "restore through the script from the Trash of a file system of its own",
         kOwnFileSystem, true,
         [](World& w) {
             const std::string plugin = w.plugin("U.vst3", Owner::user);
             const auto record = removed(w, reduceOf({plugin}));
             World::giveTo(plugin, 0, 0);
             return restoreOf(record);
         }},
        // This user may not make its trash folder at the top: the administrator makes it first, and the user's
        // own plug-in goes to the home's Trash, copied.
        {"uninstallUnderRootsTop", "uninstall from a file system whose top is root's", kRootOwnedTop, true,
         [](World& w) {
             return uninstallOf({w.plugin("P.vst3", Owner::root), w.plugin("U.vst3", Owner::user)});
         }},
        {"restoreUnderRootsTop", "restore to a file system whose top is root's", kRootOwnedTop, true,
         [](World& w) {
             return restoreOf(
                 removed(w, uninstallOf({w.plugin("P.vst3", Owner::root), w.plugin("U.vst3", Owner::user)})));
         }},
        {"uninstallBindMount", "uninstall from a bind mount of the home's file system", kBindMount, true,
         [](World& w) {
             return uninstallOf({w.plugin("P.vst3", Owner::root), w.plugin("U.vst3", Owner::user)});
         }},
    };
    return all;
}

/// How the operation is cut short at its n-th call: killed once the call has acted (before its caller sees the
/// result), killed halfway through a call that writes bytes, or the call failing for lack of space while the
/// operation goes on; or killed after a call and then the next engine's recovery killed after each of its own
/// calls, before a third engine recovers.
/// Killed before call n + 1 leaves the disk as killed after call n does (nothing is changed between the two), so
/// "before" is not run again; nor is a kill after a sync, or after an open that creates nothing, which the trap
/// does not count. A rename, a folder made or removed, a link, a change of mode, owner or time acts whole or not at
/// all: halfway through it is what after it is, and only calls that write bytes (writes and copies) are cut halfway.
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
    if (kase.needsRoot && !World::canHoldOthersItems()) GTEST_SKIP() << "items of root's can only be made as root";
    const Mode mode = cut == Cut::killHalfway ? Mode::killHalfway
                      : cut == Cut::noSpace   ? Mode::noSpace
                                              : Mode::killAfter;
    World::Options options = kase.world;
    options.inMemory = World::canHoldOthersItems();

    test::FileCallTrap trap;
    std::optional<World> w;
    // Runs `work` as the engine's user, the trap acting at its n-th call (0: none); whether it got that far.
    const auto armed = [&](int n, Mode at, const std::function<void()>& work) {
        trap.arm(n, at);
        const auto child = w->asUser([&] {
            trap.enter();
            try {
                work();
            } catch (const std::exception& error) {
                return std::string("failed: ") + error.what(); // a failure of its own is an outcome like another
            }
            return std::string("finished");
        });
        trap.endOperation();
        if (!trap.reached() || at == Mode::noSpace) {
            EXPECT_TRUE(child.finished()) << kase.name << ": " << child.detail;
        }
        return trap.reached();
    };
    const auto recover = [&] {
        std::vector<OperationFailure> notes;
        w->engine().recoverStaging("", notes);
    };
    // A world made anew with the operation cut at its n-th call; false when the operation makes fewer calls.
    const auto cutAt = [&](int n) {
        w.reset();
        w.emplace(options);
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
        const bool recovered = m == 0 || !armed(m, Mode::killAfter, recover);
        if (!recovered) {
            ++recoveryPoints;
            at += ", the recovery killed after call " + std::to_string(m) + " (" + trap.call() + ")";
        }
        if (wrong.empty()) wrong = w->settled(at);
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
    MVNL_NEEDS_OTHERS_ITEMS();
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
        const std::vector<std::string> paths = {w.plugin("P.vst3", Owner::root), w.plugin("Q.vst3", Owner::root),
                                                w.plugin("U.vst3", Owner::user)};
        // A real run killed once its protected items are staged and its own item has gone to the Trash.
        const auto child = w.asUser([&] {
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

        const auto notes = w.recover();
        EXPECT_FALSE(present(w.stagingFolder())) << row.name;
        if (!row.notesLost) {
            const std::string wrong = w.settled(row.name);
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
    World w({.asTestUser = true});
    constexpr int kRuns = 40;
    std::vector<std::string> paths[2];
    for (int side = 0; side < 2; ++side)
        for (int run = 0; run < kRuns; ++run)
            paths[side].push_back(
                w.plugin("S" + std::to_string(side) + "-" + std::to_string(run) + ".vst3", Owner::user));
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
    World w({.asTestUser = true}); // the open that fails is one of this process's
    for (const char* name : {"E1.vst3", "E2.vst3", "E3.vst3"})
        ASSERT_TRUE(w.engine().execute(UninstallPlan("Earlier", {w.plugin(name, Owner::user)})).record);
    const HistoryStore store(w.context);
    const auto earlier = store.load();
    ASSERT_EQ(earlier.size(), 3u);

    // An uninstall whose first read of the history fails: its record is not written over the three, its journal
    // waits, and the next operation's recovery records what it moved.
    const std::string item = w.plugin("New.vst3", Owner::user);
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
    const std::string wrong = w.settled("after the failed reads");
    EXPECT_TRUE(wrong.empty()) << wrong;
}

TEST(InterruptedRemoval, ARestoreFromAnOldCopyOfTheRecordKeepsWhatAnotherRestoreDid) {
    struct Row {
        std::string name;
        bool needsRoot;
        std::function<std::vector<std::string>(World&)> plugins;
        std::function<Operation(const std::vector<std::string>&)> removal;
        bool otherCancelled; ///< the other engine's restore was cancelled at the password prompt
    };
    const std::vector<Row> rows = {
        {"the other restored the record", false,
         [](World& w) {
             return std::vector<std::string>{w.plugin("A.vst3", Owner::user), w.plugin("B.vst3", Owner::user)};
         },
         uninstallOf, false},
        // Through the script both times: root's reduced copy stands in the plug-in's place.
        {"the other's restore was cancelled", true,
         [](World& w) { return std::vector<std::string>{w.plugin("P.vst3", Owner::root)}; }, reduceOf, true},
    };
    for (const auto& row : rows) {
        if (row.needsRoot && !World::canHoldOthersItems()) continue;
        World w;
        const auto plugins = row.plugins(w);
        const auto all = static_cast<int64_t>(plugins.size());
        const HistoryRecord old = removed(w, row.removal(plugins)); // what one copy read when it showed the history
        if (row.otherCancelled) {
            EXPECT_THROW(w.restore(old, std::nullopt,
                                   [](UninstallEngine& other) {
                                       other.runner =
                                           std::make_shared<test::FailingRunner>(PrivilegedError::cancelled());
                                   }),
                         PrivilegedError)
                << row.name;
        } else {
            EXPECT_EQ(w.restore(old).restored, all) << row.name;
        }

        // Each report counts what its own call put back.
        const auto report = w.restore(old);
        EXPECT_EQ(report.restored, row.otherCancelled ? all : 0) << row.name;
        for (const auto& failure : report.failures)
            ADD_FAILURE() << row.name << ": " << failure.path << ": " << failure.message;
        const auto history = HistoryStore(w.context).load();
        ASSERT_EQ(history.size(), 1u) << row.name;
        EXPECT_TRUE(history[0].isFullyRestored()) << row.name;
        for (const auto& plugin : plugins)
            EXPECT_EQ(w.placesOf(plugin), std::vector<std::string>{plugin}) << plugin << ", " << row.name;
        // Restored once more from the same old copy: nothing moves, nothing is marked removed again.
        const auto again = w.restore(old);
        EXPECT_EQ(again.restored, 0) << row.name;
        EXPECT_TRUE(again.failures.empty()) << row.name;
        EXPECT_EQ(HistoryStore(w.context).load(), history) << row.name;
    }
}

TEST(InterruptedRemoval, ARestoreWhoseHistoryWriteFailsSaysTheItemsAreBackAndTheRecordFollows) {
    // Every item is put back, then the history cannot be written: the report counts them and says the history will
    // follow; the journal stays, and the next recovery brings the record up to date.
    struct FailingOnTheLastForget : TrashBackend {
        explicit FailingOnTheLastForget(std::string folder, int last) : real(std::move(folder)), last(last) {}
        std::string trash(const std::string& path) override { return real.trash(path); }
        std::string trashAs(const std::string& path, const std::string& originalPath, const Intent& intent,
                            const Mover& mover) override {
            return real.trashAs(path, originalPath, intent, mover);
        }
        bool forget(const std::string& trashPath) noexcept override {
            if (++calls == last) test::FileCallTrap::failNextOpen("history.json", EIO); // the record's write next
            return real.forget(trashPath);
        }
        SystemTrash real;
        int last;
        int calls = 0;
    };
    World w({.asTestUser = true}); // the open that fails is one of this process's
    const std::vector<std::string> plugins = {w.plugin("A.vst3", Owner::user), w.plugin("B.vst3", Owner::user)};
    const auto removed = w.engine().execute(UninstallPlan("Acme", plugins));
    ASSERT_TRUE(removed.record);

    auto engine = w.engine();
    engine.trash = std::make_shared<FailingOnTheLastForget>(w.trashFolder().string(), 2);
    const auto report = engine.restore(*removed.record, std::nullopt);
    EXPECT_EQ(report.restored, 2);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].path, "History");
    EXPECT_EQ(report.failures[0].message.rfind("The history will show this restore once it can be written: ", 0), 0u)
        << report.failures[0].message;
    for (const auto& plugin : plugins) EXPECT_EQ(w.placesOf(plugin), std::vector<std::string>{plugin});
    EXPECT_FALSE(HistoryStore(w.context).load().at(0).isFullyRestored());

    w.recover();
    EXPECT_TRUE(HistoryStore(w.context).load().at(0).isFullyRestored());
    EXPECT_TRUE(w.stagingIsEmpty());
}

TEST(InterruptedRemoval, TwoRestoresOfOneRecordAtOnceEachCountWhatTheyPutBack) {
    // Two copies of the application restore the same record at the same moment: every item ends back once, no
    // report names an item that ended back as failed, and the two counts add up to the items.
    constexpr int kRounds = 20;
    constexpr int kItems = 6;
    for (int round = 0; round < kRounds; ++round) {
        World w({.asTestUser = true});
        std::vector<std::string> plugins;
        for (int i = 0; i < kItems; ++i) plugins.push_back(w.plugin("P" + std::to_string(i) + ".vst3", Owner::user));
        const auto removed = w.engine().execute(UninstallPlan("Acme", plugins));
        ASSERT_TRUE(removed.record);

        RestoreReport reports[2];
        std::atomic<int> ready{0};
        auto restore = [&](int side) {
            auto engine = w.engine();
            ++ready;
            while (ready < 2) std::this_thread::yield();
            reports[side] = engine.restore(*removed.record, std::nullopt);
        };
        std::thread other(restore, 1);
        restore(0);
        other.join();
        const std::string at = "round " + std::to_string(round);
        EXPECT_EQ(reports[0].restored + reports[1].restored, kItems) << at;
        for (const auto& report : reports)
            for (const auto& failure : report.failures)
                ADD_FAILURE() << at << ": " << failure.path << ": " << failure.message;
        EXPECT_TRUE(HistoryStore(w.context).load().at(0).isFullyRestored()) << at;
        for (const auto& plugin : plugins) EXPECT_EQ(w.placesOf(plugin), std::vector<std::string>{plugin}) << at;
        EXPECT_TRUE(w.stagingIsEmpty()) << at;
        if (HasFailure()) break;
    }
}
