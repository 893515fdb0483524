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
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace morvanel;
namespace fs = std::filesystem;

namespace {

bool present(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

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

/// A machine with plug-ins of the user's and, as root, of another user's; each plug-in's bytes are its own, so
/// wherever it lies it is recognised.
struct World {
    test::TempDir dir;
    std::string root = (dir / "root").string();
    std::string home = (dir / "home").string();
    PathContext context{"", ""};
    std::map<std::string, std::map<std::string, std::string>> originals; ///< each plug-in's files as made

    World() {
        fs::create_directories(root);
        fs::create_directories(home);
        context = PathContext(root, home);
    }
    fs::path trashFolder() const { return fs::path(home) / ".local/share/Trash"; }
    fs::path stagingFolder() const { return fs::path(context.appDataDirectory()) / "Staging"; }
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
        if (protectedItem) {
            for (auto it = fs::recursive_directory_iterator(bundle); it != fs::recursive_directory_iterator(); ++it)
                EXPECT_EQ(::lchown(it->path().c_str(), test::Unprivileged::userID, test::Unprivileged::groupID), 0);
            EXPECT_EQ(::lchown(bundle.c_str(), test::Unprivileged::userID, test::Unprivileged::groupID), 0);
        }
        originals[bundle.string()] = contentOf(bundle);
        return bundle.string();
    }

    /// Every place below the world that holds a plug-in's original bytes.
    std::vector<std::string> placesOf(const std::string& original) const {
        std::vector<std::string> out;
        const std::string name = fs::path(original).filename();
        std::error_code ec;
        for (fs::recursive_directory_iterator it(dir.path(), ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename() == name && contentOf(it->path()) == originals.at(original))
                out.push_back(it->path().string());
        return out;
    }

    /// After a new engine's recovery: every plug-in is at its place with the history saying so, or in the Trash
    /// (with its info file) under a history record that brings it back byte for byte; nothing in staging; no
    /// plug-in twice. Returns what is wrong, empty when nothing is.
    std::string broken(const std::string& at) {
        std::string wrong;
        auto fail = [&](const std::string& text) { wrong += at + ": " + text + "\n"; };
        if (present(stagingFolder()) && !fs::is_empty(stagingFolder())) fail("the staging folder is not empty");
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
            if (fs::path(places[0]).parent_path() != trashFolder() / "files") fail(original + " is not in the Trash");
            const fs::path info = trashFolder() / "info" / (fs::path(places[0]).filename().string() + ".trashinfo");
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
    std::string name;
    bool needsRoot;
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

} // namespace

TEST(InterruptedRemoval, KilledAtEveryFileSystemCallLosesTrackOfNothing) {
    const bool asRoot = ::geteuid() == 0;
    const std::vector<KillCase> cases = {
        {"uninstall of the user's own items", false,
         [](World& w) {
             return uninstallOf({w.plugin("A.vst3", false), w.plugin("B.vst3", false)});
         }},
        {"uninstall of staged items", true,
         [](World& w) {
             return uninstallOf({w.plugin("P.vst3", true), w.plugin("Q.vst3", true), w.plugin("U.vst3", false)});
         }},
        {"Intel-part removal", false,
         [](World& w) {
             return reduceOf({w.plugin("A.vst3", false), w.plugin("B.vst3", false)});
         }},
        {"Intel-part removal of protected plug-ins", true,
         [](World& w) {
             return reduceOf({w.plugin("P.vst3", true), w.plugin("U.vst3", false)});
         }},
        {"direct restore", false,
         [](World& w) {
             return restoreOf(removed(w, uninstallOf({w.plugin("A.vst3", false), w.plugin("B.vst3", false)})));
         }},
        {"restore of staged items", true,
         [](World& w) {
             return restoreOf(removed(w, uninstallOf({w.plugin("P.vst3", true), w.plugin("U.vst3", false)})));
         }},
        {"restore of a reduction", false,
         [](World& w) { return restoreOf(removed(w, reduceOf({w.plugin("A.vst3", false)}))); }},
        {"restore of a protected reduction, through the script", true,
         [](World& w) { return restoreOf(removed(w, reduceOf({w.plugin("P.vst3", true)}))); }},
    };
    for (const auto& kase : cases) {
        if (kase.needsRoot && !asRoot) continue;
        bool completed = false;
        for (int n = 1; n <= 400 && !completed; ++n) {
            const std::string at = kase.name + ", killed after file-system call " + std::to_string(n);
            World w;
            const auto operation = kase.prepare(w);
            const auto child = test::Unprivileged::runInChild([&] {
                auto engine = w.engine();
                test::FileCallTrap::armAt(n);
                operation(engine);
                test::FileCallTrap::armAt(0);
                return std::string("finished");
            });
            completed = child.finished();
            std::vector<OperationFailure> notes;
            w.engine().recoverStaging("", notes);
            const std::string wrong = w.broken(at);
            EXPECT_TRUE(wrong.empty()) << wrong;
            if (!wrong.empty()) break;
        }
        EXPECT_TRUE(completed) << kase.name << " never completed";
    }
}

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
