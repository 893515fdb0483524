#include "MorvanelCore/Platform/OsascriptRunner.h"
#include "MorvanelCore/Platform/SystemTrash.h"
#include "MorvanelCore/Removal/HistoryStore.h"
#include "MorvanelCore/Removal/StagingJournal.h"
#include "MorvanelCore/Removal/UninstallEngine.h"
#include "MorvanelCore/Support/UUID.h"
#include "TestSupport/MachOFixtures.h"
#include "TestSupport/TestSupport.h"
#include "TestSupport/Unprivileged.h"

#include <gtest/gtest.h>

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

struct ShellRunner : PrivilegedRunner {
    std::string run(const std::string& script, const std::string&) override {
        return OsascriptRunner(false).run(script, "");
    }
};

/// A runner whose prompt is cancelled, or whose script is stopped before it moves anything.
struct FailingRunner : PrivilegedRunner {
    explicit FailingRunner(PrivilegedError error) : error(std::move(error)) {}
    std::string run(const std::string&, const std::string&) override { throw error; }
    PrivilegedError error;
};

struct AcceptingChecker final : SignatureChecker {
    bool isValid(const std::string&) const override { return true; }
};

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
    std::string noRoomFrom; ///< the next item moved from a path holding this finds no room for its info file
    int keptRecords = 0;    ///< how many of the next records of items that left are kept

private:
    SystemTrash real_;
};

/// A machine with plug-ins, a Trash, and a folder outside everything the engine owns.
struct Machine {
    test::TempDir dir;
    std::string root = (dir / "root").string();
    std::string home = (dir / "home").string();
    fs::path outside = dir / "outside";
    PathContext context{"", ""};
    std::shared_ptr<FaultyTrash> trash;

    Machine() {
        fs::create_directories(root);
        fs::create_directories(home);
        fs::create_directories(outside);
        context = PathContext(root, home);
        trash = std::make_shared<FaultyTrash>(trashFolder().string());
    }
    fs::path trashFolder() const { return fs::path(home) / ".local/share/Trash"; }
    fs::path stagingFolder() const { return fs::path(context.appDataDirectory()) / "Staging"; }
    bool stagingIsEmpty() const { return !present(stagingFolder()) || fs::is_empty(stagingFolder()); }
    std::string placeOf(const std::string& name) const {
        return (fs::path(root) / "Library/Audio/Plug-Ins/VST3" / name).string();
    }
    UninstallEngine engine(std::shared_ptr<PrivilegedRunner> runner = std::make_shared<ShellRunner>()) const {
        return UninstallEngine(context, trash, std::move(runner), std::make_shared<AcceptingChecker>());
    }

    /// A universal plug-in (an x86_64 slice and an arm64 one), given to another user when `protectedItem`.
    std::string plugin(const std::string& name, bool protectedItem) {
        using Entry = test::MachOFixtures::FatEntry;
        const fs::path bundle = placeOf(name);
        std::string bytes =
            test::MachOFixtures::fatHeader({Entry{0x01000007, 3, 300, 1000}, Entry{0x0100000C, 0, 1300, 800}});
        bytes.resize(300, '\0');
        test::writeFile(bundle / "Contents/MacOS" / bundle.stem(),
                        bytes + std::string(1000, 'x') + std::string(800, 'a'));
        if (!protectedItem) return bundle.string();
        for (const auto& path :
             {bundle, bundle / "Contents", bundle / "Contents/MacOS", bundle / "Contents/MacOS" / bundle.stem()}) {
            EXPECT_EQ(::lchown(path.c_str(), test::Unprivileged::userID, test::Unprivileged::groupID), 0);
        }
        return bundle.string();
    }

    void recover() const {
        std::vector<OperationFailure> notes;
        engine().recoverStaging("", notes);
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
    /// The info files of the Trash whose item is not there.
    std::vector<std::string> strayInfoFiles() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (fs::directory_iterator it(trashFolder() / "info", ec), end; !ec && it != end; it.increment(ec))
            if (!present(trashFolder() / "files" / it->path().stem())) out.push_back(it->path().string());
        return out;
    }
    /// Stores `record` with a plug-in of another user recorded as root's, so that it may come back here.
    HistoryRecord restorable(HistoryRecord record) const {
        for (auto& item : record.items)
            if (item.ownerUID != ::getuid()) item.ownerUID = item.ownerGID = 0;
        HistoryStore(context).upsert(record);
        return record;
    }
};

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
            m.trash->killAtNote = note;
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

    m.trash->keptRecords = 1;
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
    if (::geteuid() != 0) GTEST_SKIP() << "items of another user can only be made as root";
    Machine m;
    const std::string path = m.plugin("P.vst3", true);
    m.trash->noRoomFrom = "/Staging/";
    const auto report = m.engine().execute(UninstallPlan("Acme", {path}));
    ASSERT_TRUE(report.record);
    const std::string leftIn = report.record->items.at(0).trashPath;
    ASSERT_TRUE(present(leftIn)); // left in the staging folder, recorded there

    m.recover();
    EXPECT_EQ(m.notInTrash(path), "");
    EXPECT_FALSE(present(leftIn));
    EXPECT_TRUE(m.stagingIsEmpty());
    EXPECT_EQ(m.strayInfoFiles(), std::vector<std::string>{});
    const auto stored = HistoryStore(m.context).load();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(m.engine().restore(m.restorable(stored[0]), std::nullopt).restored, 1);
    EXPECT_TRUE(present(path));
}

TEST(RecoveryChecks, ARestoreWhoseScriptDidNotRunPutsItsItemBackInTheTrash) {
    if (::geteuid() != 0) GTEST_SKIP() << "items of another user can only be made as root";
    for (const auto& error : {PrivilegedError::cancelled(), PrivilegedError::failed("killed")}) {
        Machine m;
        // A protected plug-in whose reduced copy stands in its place: only the script can put it back.
        const std::string path = m.plugin("P.vst3", true);
        const auto reduced = m.engine().reduce("Acme", {path}, nullptr);
        ASSERT_TRUE(reduced.record) << error.what();
        const HistoryRecord record = m.restorable(*reduced.record);
        const std::string copy = test::readFile(path + "/Contents/MacOS/P");

        auto engine = m.engine(std::make_shared<FailingRunner>(error));
        EXPECT_THROW(engine.restore(record, std::nullopt), PrivilegedError);
        EXPECT_EQ(m.notInTrash(path), "") << error.what();
        EXPECT_TRUE(m.stagingIsEmpty()) << error.what();
        EXPECT_EQ(m.strayInfoFiles(), std::vector<std::string>{}) << error.what();
        EXPECT_EQ(test::readFile(path + "/Contents/MacOS/P"), copy) << error.what();

        // With the script running, it comes back from there.
        const auto stored = HistoryStore(m.context).load();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(m.engine().restore(stored[0], std::nullopt).restored, 1) << error.what();
        EXPECT_NE(test::readFile(path + "/Contents/MacOS/P"), copy) << error.what();
        EXPECT_TRUE(m.recorded(path).empty()) << error.what();
    }
}
