#include "MorvanelCore/Platform/OsascriptRunner.h"
#include "MorvanelCore/Platform/SystemTrash.h"
#include "MorvanelCore/Removal/HistoryStore.h"
#include "MorvanelCore/Removal/StagingJournal.h"
#include "MorvanelCore/Removal/UninstallEngine.h"
#include "MorvanelCore/Support/UUID.h"
#include "TestSupport/MachOFixtures.h"
#include "TestSupport/RemovalWorld.h"
#include "TestSupport/TestSupport.h"
#include "TestSupport/Unprivileged.h"

#include <gtest/gtest.h>

#include "TestSupport/FileCallTrap.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

using namespace morvanel;
namespace fs = std::filesystem;
using morvanel::test::present;

namespace {

using test::AcceptingChecker;
using test::FailingRunner;
using Owner = test::RemovalWorld::Owner;

/// The real Trash with three faults: the process killed when the engine is about to note where an item goes (as a
/// run ending at that instant would be), no room for the info file of the next item moved from a chosen place, or
/// the info files of items that left it kept for a while (their removal failing).
class FaultyTrash : public TrashBackend {
public:
    explicit FaultyTrash(std::string folder) : real_(std::move(folder)) {}

    std::string trash(const std::string& path) override { return trashAs(path, path, nullptr, nullptr); }
    std::string trashAs(const std::string& path, const std::string& originalPath, const Intent& intent,
                        const Mover& mover) override {
        const bool noRoom = !noRoomFrom.empty() && path.find(noRoomFrom) != std::string::npos;
        return real_.trashAs(
            path, originalPath,
            [&](const std::string& place) {
                if (killAtNote > 0 && --killAtNote == 0) ::raise(SIGKILL);
                if (intent) intent(place);
                if (killAfterNote > 0 && --killAfterNote == 0) ::raise(SIGKILL);
                if (noRoom) {
                    noRoomFrom.clear();
                    throw std::system_error(ENOSPC, std::generic_category(), "cannot write " + place + ".trashinfo");
                }
            },
            mover);
    }
    bool forget(const std::string& trashPath) noexcept override {
        if (keptRecords > 0) return --keptRecords, false;
        return real_.forget(trashPath);
    }

    int killAtNote = 0;     ///< the noted move (from 1) before which the process ends; 0 for none
    int killAfterNote = 0;  ///< the noted move (from 1) after which the process ends, before the Trash moves it
    std::string noRoomFrom; ///< the next item moved from a path holding this finds no room for its info file
    int keptRecords = 0;    ///< how many of the next records of items that left are kept

private:
    SystemTrash real_;
};

/// The shared world with a faulty Trash, and a folder outside everything the engine owns; the engine in the test's
/// own process unless the options say otherwise.
struct Machine : test::RemovalWorld {
    fs::path outside = dir / "outside";
    std::shared_ptr<FaultyTrash> faulty;

    explicit Machine(Options options = {.asTestUser = true}) : RemovalWorld(options) {
        fs::create_directories(outside);
        faulty = std::make_shared<FaultyTrash>(trashFolder().string());
        trash = faulty;
    }
    std::string placeOf(const std::string& name) const { return (userFolder() / name).string(); }
    UninstallEngine engine(std::shared_ptr<PrivilegedRunner> with = nullptr) const {
        UninstallEngine engine = RemovalWorld::engine();
        if (with) engine.runner = std::move(with);
        return engine;
    }
    std::string plugin(const std::string& name, bool protectedItem) {
        return RemovalWorld::plugin(name, protectedItem ? Owner::root : Owner::user);
    }

    /// The items the history says are not restored, for `original`.
    std::vector<TrashedItem> recorded(const std::string& original) const {
        std::vector<TrashedItem> out;
        for (const auto& record : HistoryStore(context).load())
            for (const auto& item : record.items)
                if (item.originalPath == original && !item.restored) out.push_back(item);
        return out;
    }
    /// What is wrong with `original` lying in the Trash at `trashPath`, recorded there once with its info file.
    std::string notInTrash(const std::string& original, const std::string& trashPath = "") const {
        const auto items = recorded(original);
        if (items.size() != 1) return original + " has " + std::to_string(items.size()) + " records";
        const fs::path at = items[0].trashPath;
        if (at.parent_path() != trashFolder() / "files" || !present(at))
            return original + " is recorded at " + at.string();
        if (!trashPath.empty() && at != trashPath) return original + " is recorded at " + at.string();
        if (!present(trashFolder() / "info" / (at.filename().string() + ".trashinfo")))
            return at.string() + " has no info file";
        return "";
    }
};

/// A machine whose engine runs as the unprivileged user, its scripts as root.
constexpr test::RemovalWorld::Options kAsUser{};

/// A path as the journal writes it (the fixtures' paths hold no byte it escapes but the space).
std::string escaped(const std::string& path) {
    std::string out;
    for (const char c : path) out += c == ' ' ? std::string("%20") : c == '%' ? std::string("%25") : std::string(1, c);
    return out;
}

std::string entryLine(const std::string& kind, const std::string& place, const std::string& original) {
    return "{\"kind\":\"" + kind + "\",\"place\":\"" + escaped(place) + "\",\"originalPath\":\"" + escaped(original) +
           "\",\"sizeBytes\":0,\"ownerUID\":" + std::to_string(::getuid()) +
           ",\"ownerGID\":" + std::to_string(::getgid()) + "}\n";
}

std::string moveLine(const std::string& kind, const std::string& original, const std::string& from,
                     const std::string& to, const std::string& flags = "") {
    return "{\"move\":\"" + kind + "\",\"originalPath\":\"" + escaped(original) + "\",\"from\":\"" + escaped(from) +
           "\",\"to\":\"" + escaped(to) + "\"" + flags + "}\n";
}

} // namespace

TEST(RecoveryChecks, RecoveryTouchesOnlyWhatItPutThereAndReadsWhatItCanOfItsNotes) {
    const std::string uid = std::to_string(::getuid());
    struct Row {
        std::string name;
        /// Makes the disk as a run left it, and returns the lines of its journal after the first.
        std::function<std::string(Machine&, const fs::path& folder)> prepare;
        /// What is wrong after the recovery, empty when nothing is.
        std::function<std::string(Machine&)> wrong;
    };
    // Something of the user's outside every folder of the engine, reached through a link in the staging folder.
    const auto victim = [](Machine& m) { return m.outside / "dir/victim"; };
    const auto linkedSlot = [&](Machine& m, const fs::path& folder) {
        test::writeFile(victim(m), "the user's");
        fs::create_directories(folder / "batch0/0");
        fs::create_directory_symlink(m.outside / "dir", folder / "batch0/0/Link.vst3");
        return (folder / "batch0/0/Link.vst3/victim").string();
    };
    const auto victimKept = [&](Machine& m) {
        return test::readFile(victim(m)) == "the user's" ? "" : victim(m).string() + " was moved or removed";
    };
    // A plug-in of the user's that its run moved to the Trash before it ended.
    const auto trashed = [](Machine& m) {
        test::writeFile(m.placeOf("A.vst3") + "/Contents/x", "A");
        return SystemTrash(m.trashFolder().string()).trash(m.placeOf("A.vst3"));
    };
    const auto trashedRecorded = [](Machine& m) { return m.notInTrash(m.placeOf("A.vst3")); };

    const std::vector<Row> rows = {
        {"a scratch copy through a link in the staging folder",
         [&](Machine& m, const fs::path& folder) {
             return entryLine("scratch", linkedSlot(m, folder), m.placeOf("Link.vst3"));
         },
         victimKept},
        {"a replaced copy through a link in the staging folder",
         [&](Machine& m, const fs::path& folder) {
             const std::string place = linkedSlot(m, folder), original = m.placeOf("Synth.vst3");
             return entryLine("replaced", place, original) + moveLine("replaced", original, original, place);
         },
         victimKept},
        {"an item through a link in the staging folder",
         [&](Machine& m, const fs::path& folder) {
             const std::string place = linkedSlot(m, folder), original = m.placeOf("victim");
             fs::create_directories(fs::path(original).parent_path());
             return entryLine("item", place, original) + moveLine("item", original, original, place);
         },
         victimKept},
        {"an item in a folder named like a staging folder of another file system",
         [&](Machine& m, const fs::path& folder) {
             const fs::path place =
                 m.outside / (".Trash-" + uid) / "Morvanel Staging" / folder.filename() / "batch0/0/victim";
             test::writeFile(place, "the user's");
             const std::string original = m.placeOf("victim");
             fs::create_directories(fs::path(original).parent_path());
             return entryLine("item", place.string(), original) + moveLine("item", original, original, place.string());
         },
         [](Machine& m) {
             const fs::path place = m.outside / (".Trash-" + std::to_string(::getuid())) / "Morvanel Staging";
             std::error_code ec;
             for (fs::recursive_directory_iterator it(place, ec), end; !ec && it != end; it.increment(ec))
                 if (it->path().filename() == "victim") return std::string();
             return std::string("the item was moved out of ") + place.string();
         }},
        {"a reservation in a folder named like a Trash",
         [&](Machine& m, const fs::path&) {
             const fs::path lookalike = m.outside / (".Trash-" + uid);
             fs::create_directories(lookalike / "files");
             test::writeFile(lookalike / "info/victim.trashinfo", "the user's");
             const std::string original = m.placeOf("Gone.vst3");
             return entryLine("item", "", original) +
                    moveLine("item", original, original, (lookalike / "files/victim").string(), ",\"intoTrash\":true");
         },
         [](Machine& m) {
             const fs::path info = m.outside / (".Trash-" + std::to_string(::getuid())) / "info/victim.trashinfo";
             return present(info) ? "" : info.string() + " was removed";
         }},
        {"an item taken out of a folder named like a Trash",
         [&](Machine& m, const fs::path& folder) {
             test::writeFile(m.outside / "box/info/victim.trashinfo", "the user's");
             const std::string original = m.placeOf("Gone.vst3"), place = (folder / "0/Gone.vst3").string();
             return entryLine("item", place, original) + moveLine("item", original,
                                                                  (m.outside / "box/files/victim").string(), place,
                                                                  ",\"outOfTrash\":true");
         },
         [](Machine& m) {
             const fs::path info = m.outside / "box/info/victim.trashinfo";
             return present(info) ? "" : info.string() + " was removed";
         }},
        {"a move whose start is a number",
         [&](Machine& m, const fs::path&) {
             const std::string at = trashed(m), original = m.placeOf("A.vst3");
             return entryLine("item", "", original) + "{\"move\":\"item\",\"originalPath\":\"" + escaped(original) +
                    "\",\"from\":5,\"to\":\"" + escaped(at) + "\",\"intoTrash\":true}\n";
         },
         trashedRecorded},
        {"a move whose end is a number, followed by its done note",
         [&](Machine& m, const fs::path&) {
             const std::string at = trashed(m), original = m.placeOf("A.vst3");
             return entryLine("item", "", original) + "{\"move\":\"item\",\"originalPath\":\"" + escaped(original) +
                    "\",\"from\":\"" + escaped(original) + "\",\"to\":7,\"intoTrash\":true}\n" +
                    "{\"done\":\"item\",\"originalPath\":\"" + escaped(original) + "\",\"to\":\"" + escaped(at) +
                    "\"}\n";
         },
         trashedRecorded},
        {"a move whose original path is a list",
         [&](Machine& m, const fs::path&) {
             const std::string at = trashed(m), original = m.placeOf("A.vst3");
             return entryLine("item", "", original) + "{\"move\":\"item\",\"originalPath\":[1],\"from\":\"" +
                    escaped(original) + "\",\"to\":\"" + escaped(at) + "\",\"intoTrash\":true}\n";
         },
         trashedRecorded},
        {"a journal longer than can be read",
         [&](Machine& m, const fs::path&) {
             const std::string at = trashed(m), original = m.placeOf("A.vst3");
             return entryLine("item", "", original) + moveLine("item", original, original, at, ",\"intoTrash\":true") +
                    std::string(StagingJournal::kMaxFileBytes, 'x') + "\n";
         },
         trashedRecorded},
    };
    for (const auto& row : rows) {
        Machine m;
        const fs::path folder = m.stagingFolder() / UUID::random().text();
        fs::create_directories(folder);
        const std::string lines = row.prepare(m, folder);
        test::writeFile(StagingJournal::fileIn(folder.string()), "{\"title\":\"Acme\"}\n" + lines);

        m.recover();
        EXPECT_EQ(row.wrong(m), "") << row.name;
        EXPECT_TRUE(m.stagingIsEmpty()) << row.name;
        EXPECT_EQ(m.strayInfoFiles(), std::vector<std::string>{}) << row.name;
    }
}

TEST(RecoveryChecks, ARunEndedBeforeAMoveLeavesNoTrashInfoFile) {
    // Ended as the engine is about to note where the first item goes, and where the second one goes.
    for (int note = 1; note <= 2; ++note) {
        Machine m;
        const std::vector<std::string> paths = {m.plugin("A.vst3", false), m.plugin("B.vst3", false)};
        const auto child = test::Unprivileged::runInChild([&] {
            m.faulty->killAtNote = note;
            m.engine().execute(UninstallPlan("Acme", paths));
            return std::string("finished");
        });
        ASSERT_FALSE(child.finished()) << note;

        m.recover();
        EXPECT_EQ(m.strayInfoFiles(), std::vector<std::string>{}) << note;
        EXPECT_TRUE(m.stagingIsEmpty()) << note;
        EXPECT_TRUE(present(paths[1])) << note;
        EXPECT_TRUE(m.recorded(paths[1]).empty()) << note;
        if (note == 2) {
            EXPECT_EQ(m.notInTrash(paths[0]), "");
        }
        // The name is free again.
        const auto report = m.engine().execute(UninstallPlan("Acme", {paths[1]}));
        ASSERT_TRUE(report.record) << note;
        EXPECT_EQ(report.record->items.at(0).trashPath, (m.trashFolder() / "files/B.vst3").string()) << note;
    }
}

TEST(RecoveryChecks, AnInfoFileTheTrashKeptAfterARestoreGoesAtTheNextRecovery) {
    Machine m;
    const std::vector<std::string> paths = {m.plugin("A.vst3", false), m.plugin("B.vst3", false)};
    const auto removed = m.engine().execute(UninstallPlan("Acme", paths));
    ASSERT_TRUE(removed.record);

    m.faulty->keptRecords = 1;
    const auto report = m.engine().restore(*removed.record, std::nullopt);
    EXPECT_EQ(report.restored, 2);
    EXPECT_EQ(m.strayInfoFiles().size(), 1u); // kept by the Trash this time

    m.recover();
    EXPECT_EQ(m.strayInfoFiles(), std::vector<std::string>{});
    EXPECT_TRUE(m.stagingIsEmpty());
    for (const auto& path : paths) {
        EXPECT_TRUE(present(path)) << path;
        EXPECT_TRUE(m.recorded(path).empty()) << path;
    }
}

TEST(RecoveryChecks, AStagedItemTheTrashRefusedGoesOnToTheTrashAtTheNextRecovery) {
    MVNL_NEEDS_OTHERS_ITEMS();
    Machine m(kAsUser);
    const std::string path = m.plugin("P.vst3", true);
    m.faulty->noRoomFrom = "/Staging/";
    const auto report = m.execute(UninstallPlan("Acme", {path}));
    ASSERT_TRUE(report.record);
    const std::string leftIn = report.record->items.at(0).trashPath;
    ASSERT_TRUE(present(leftIn)); // left in the staging folder, recorded there

    m.faulty->noRoomFrom.clear();
    m.recover();
    EXPECT_EQ(m.notInTrash(path), "");
    EXPECT_FALSE(present(leftIn));
    EXPECT_TRUE(m.stagingIsEmpty());
    EXPECT_EQ(m.strayInfoFiles(), std::vector<std::string>{});
    const auto stored = HistoryStore(m.context).load();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(m.restore(stored[0]).restored, 1);
    EXPECT_TRUE(present(path));
}

TEST(RecoveryChecks, ARestoreWhoseScriptDidNotRunPutsItsItemBackInTheTrash) {
    MVNL_NEEDS_OTHERS_ITEMS();
    for (const auto& error : {PrivilegedError::cancelled(), PrivilegedError::failed("killed")}) {
        Machine m(kAsUser);
        // A plug-in of root's whose reduced copy stands in its place: only the script can put it back.
        const std::string path = m.plugin("P.vst3", true);
        const auto reduced = m.reduce("Acme", {path});
        ASSERT_TRUE(reduced.record) << error.what();
        const HistoryRecord record = *reduced.record;
        const std::string copy = test::readFile(path + "/Contents/MacOS/P");

        EXPECT_THROW(
            m.restore(record, std::nullopt,
                      [&](UninstallEngine& engine) { engine.runner = std::make_shared<FailingRunner>(error); }),
            PrivilegedError);
        EXPECT_EQ(m.notInTrash(path), "") << error.what();
        EXPECT_TRUE(m.stagingIsEmpty()) << error.what();
        EXPECT_EQ(m.strayInfoFiles(), std::vector<std::string>{}) << error.what();
        EXPECT_EQ(test::readFile(path + "/Contents/MacOS/P"), copy) << error.what();

        // With the script running, it comes back from there.
        const auto stored = HistoryStore(m.context).load();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(m.restore(stored[0]).restored, 1) << error.what();
        EXPECT_NE(test::readFile(path + "/Contents/MacOS/P"), copy) << error.what();
        EXPECT_TRUE(m.recorded(path).empty()) << error.what();
    }
}

TEST(RecoveryChecks, AnItemAScriptLeftToRootWaitsForThePasswordAndMovesOnWithTheNextScript) {
    MVNL_NEEDS_OTHERS_ITEMS();
    // The script ends between one of its moves and the change of owner after it; the engine goes on. Recovery at
    // launch says the item needs the administrator password and keeps its journal; the next operation that asks
    // for the password (an uninstall of another plug-in of root's, or a restore from History) settles it. Then
    // everything comes back from History as it was, owners and all.
    struct Row {
        std::string name;
        std::function<void(Machine&, const std::string& plugin)> cut; ///< the operation whose script ends early
        bool restoreSettles; ///< a restore from History settles it, else the next uninstall's script
    };
    const auto endAt = [](Machine& m, const std::string& function, const std::string& step) {
        m.runner->calls[m.runner->scripts.size()] = [=](const std::string& script) {
            return test::ScriptRunner::real(test::killedBefore(script, function, 0, step));
        };
    };
    const auto quietly = [](const std::function<void()>& operation) {
        try {
            operation();
        } catch (const PrivilegedError&) { // the script's end, as the runner reports it
        }
    };
    const std::vector<Row> rows = {
        {"an uninstall's item staged, not handed to the user",
         [&](Machine& m, const std::string& plugin) {
             endAt(m, "stage", "chown");
             quietly([&] { m.execute(UninstallPlan("Acme", {plugin})); });
         },
         false},
        {"a plug-in moved aside by the Intel-part removal, not handed to the user",
         [&](Machine& m, const std::string& plugin) {
             endAt(m, "put", "\"$OWNER\" \"$5\"");
             quietly([&] { m.reduce("Acme", {plugin}); });
         },
         false},
        {"a reduced copy put in place, not given the plug-in's owner",
         [&](Machine& m, const std::string& plugin) {
             endAt(m, "put", "\"$4\" \"$3\"");
             quietly([&] { m.reduce("Acme", {plugin}); });
         },
         false},
        {"a restored plug-in put in place, not given its owner",
         [&](Machine& m, const std::string& plugin) {
             const auto removed = m.execute(UninstallPlan("Acme", {plugin}));
             ASSERT_TRUE(removed.record);
             endAt(m, "put", "\"$4\" \"$3\"");
             quietly([&] { m.restore(*removed.record); });
         },
         true},
    };
    for (const auto& row : rows) {
        Machine m(kAsUser);
        const std::string plugin = m.plugin("P.vst3", true);
        row.cut(m, plugin);
        const auto notes = m.recover();
        EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [](const OperationFailure& note) {
            return note.message.find("administrator password") != std::string::npos;
        })) << row.name;
        EXPECT_FALSE(m.stagingIsEmpty()) << row.name << ": the journal went";
        EXPECT_EQ(m.recover(), notes) << row.name << ": a second launch says the same";

        if (row.restoreSettles) {
            const auto history = HistoryStore(m.context).load();
            ASSERT_EQ(history.size(), 1u) << row.name;
            const auto report = m.restore(history[0]);
            EXPECT_EQ(report.restored, 1) << row.name;
            EXPECT_TRUE(report.failures.empty()) << row.name << ": " << report.failures[0].message;
        } else {
            const auto report = m.execute(UninstallPlan("Other", {m.plugin("R.vst3", true)}));
            EXPECT_TRUE(report.record) << row.name;
        }
        EXPECT_TRUE(m.stagingIsEmpty()) << row.name;
        const std::string wrong = m.settled(row.name);
        EXPECT_TRUE(wrong.empty()) << wrong;
    }
}

TEST(RecoveryChecks, AnItemWhoseTrashNameAnOldRecordNamesIsRecorded) {
    // Uninstalled, restored and uninstalled again, by the unprivileged user: the Trash gives it the same name, which
    // the first record still names. The second removal ends before its record, or finds the history unreadable at
    // that moment (an input/output error on its open); the next recovery records it all the same.
    for (const bool unreadable : {false, true}) {
        const std::string row = unreadable ? "the history unreadable at the record" : "ended before its record";
        Machine m(kAsUser);
        const std::string plugin = m.plugin("A.vst3", false);
        const auto first = m.execute(UninstallPlan("Acme", {plugin}));
        ASSERT_TRUE(first.record) << row;
        ASSERT_EQ(m.restore(*first.record).restored, 1) << row;
        const auto atTheRecord = [unreadable](UninstallEngine& engine) {
            engine.onStep = [unreadable](UninstallEngine::Step step) {
                if (step != UninstallEngine::Step::recording) return;
                if (unreadable)
                    test::FileCallTrap::failNextOpen("history.json", EIO);
                else
                    ::raise(SIGKILL);
            };
        };
        if (unreadable) {
            const auto report = m.execute(UninstallPlan("Again", {plugin}), atTheRecord);
            ASSERT_FALSE(report.failures.empty()) << row;
            EXPECT_EQ(report.failures.back().path, "History") << row;
        } else {
            EXPECT_THROW(m.execute(UninstallPlan("Again", {plugin}), atTheRecord), std::runtime_error) << row;
        }
        const std::string place = (m.trashFolder() / "files/A.vst3").string();
        ASSERT_TRUE(present(place)) << row << ": the Trash gave it another name";

        const auto notes = m.recover();
        EXPECT_EQ(m.notInTrash(plugin, place), "") << row;
        EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [&](const auto& n) { return n.path == plugin; })) << row;
        EXPECT_TRUE(m.stagingIsEmpty()) << row;
        m.recover();
        EXPECT_EQ(HistoryStore(m.context).load().size(), 2u) << row << ": recorded twice";
        const std::string wrong = m.settled(row);
        EXPECT_TRUE(wrong.empty()) << wrong;
    }
}

TEST(RecoveryChecks, AnotherItemAtEitherEndOfANotedMoveIsNeverTakenForIt) {
    // An uninstall ends once it has noted the Trash place of its plug-in; then the file manager trashes an
    // unrelated item of the same name, which takes that place. The plug-in is still in its place: nothing is
    // recorded, and the unrelated item stays in the Trash as the file manager left it.
    Machine m;
    const std::string plugin = m.plugin("A.vst3", false);
    const auto child = test::Unprivileged::runInChild([&] {
        m.faulty->killAfterNote = 1;
        m.engine().execute(UninstallPlan("Acme", {plugin}));
        return std::string();
    });
    ASSERT_FALSE(child.finished());
    const fs::path unrelated = m.outside / "A.vst3";
    test::writeFile(unrelated / "note.txt", "someone else's");
    const std::string place = SystemTrash(m.trashFolder().string()).trash(unrelated.string());

    m.recover();
    EXPECT_TRUE(m.recorded(plugin).empty());
    EXPECT_EQ(m.placesOf(plugin), std::vector<std::string>{plugin});
    EXPECT_EQ(test::readFile(fs::path(place) / "note.txt"), "someone else's");
    EXPECT_TRUE(present(m.trashFolder() / "info" / (fs::path(place).filename().string() + ".trashinfo")));
    EXPECT_TRUE(m.stagingIsEmpty());
}

TEST(RecoveryChecks, TheScriptsFolderOnAnotherFileSystemIsOnlyTheUsersOwn) {
    MVNL_NEEDS_OTHERS_ITEMS();
    // A plug-in of root's on a file system of its own whose top anyone may write to: the trash folder of this user
    // there is another user's, or a link to another user's folder. Nothing moves; the item fails, saying why.
    for (const bool link : {false, true}) {
        const std::string row = link ? "a link to another user's folder" : "another user's folder";
        Machine m({.ownFileSystem = 4 << 20});
        ASSERT_FALSE(m.mountPoint.empty());
        ::chmod(m.mountPoint.c_str(), 01777);
        const std::string plugin = m.plugin("P.vst3", true);
        const fs::path trashFolder = m.mountPoint / (".Trash-" + std::to_string(m.user()));
        const fs::path others = m.mountPoint / "others";
        fs::create_directories(others);
        test::RemovalWorld::giveTo(others, test::Unprivileged::userID, test::Unprivileged::groupID);
        ::chmod(others.c_str(), 0777);
        if (link) {
            fs::create_directory_symlink(others, trashFolder);
        } else {
            fs::create_directories(trashFolder);
            ::chmod(trashFolder.c_str(), 0777);
            test::RemovalWorld::giveTo(trashFolder, test::Unprivileged::userID, test::Unprivileged::groupID);
        }

        const auto report = m.execute(UninstallPlan("Acme", {plugin}));
        EXPECT_FALSE(report.record) << row;
        ASSERT_EQ(report.failures.size(), 1u) << row;
        EXPECT_EQ(report.failures[0].message, "Can't use " + trashFolder.string() + ": it isn't this user's own folder")
            << row;
        EXPECT_TRUE(m.runner->scripts.empty()) << row << ": a script ran";
        EXPECT_EQ(m.placesOf(plugin), std::vector<std::string>{plugin}) << row;
        EXPECT_TRUE(fs::is_empty(others)) << row;
    }
}
