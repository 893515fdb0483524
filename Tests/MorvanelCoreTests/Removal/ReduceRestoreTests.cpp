#include "MorvanelCore/Removal/UninstallEngine.h"

#include "MorvanelCore/Platform/CodeSignatureVerifier.h"
#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Platform/OsascriptRunner.h"
#include "MorvanelCore/Platform/SystemTrash.h"
#include "MorvanelCore/Removal/ArmThinner.h"
#include "MorvanelCore/Removal/PrivilegedScript.h"
#include "TestSupport/FileCallTrap.h"
#include "TestSupport/MachOFixtures.h"
#include "TestSupport/RemovalWorld.h"
#include "TestSupport/SignedBundle.h"
#include "TestSupport/SmallFileSystem.h"
#include "TestSupport/TestSupport.h"
#include "TestSupport/Unprivileged.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace morvanel;
namespace fs = std::filesystem;
using morvanel::test::present;

namespace {

uid_t ownerOf(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_uid;
}

/// Every file below a folder with its bytes (links by their target).
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto relative = it->path().lexically_relative(root).string();
        if (it->is_symlink())
            out[relative] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            out[relative] = test::readFile(it->path());
    }
    return out;
}

using ScriptedRunner = test::ScriptRunner;
using test::AcceptingChecker;
using test::killedAt;
using test::killedBefore;

/// The shared world, its plug-ins in the system folder.
struct Fixture : test::RemovalWorld {
    explicit Fixture(Options options = {}) : RemovalWorld(options) { signatures = std::make_shared<CodesignChecker>(); }
    fs::path pluginPath(const std::string& name) const { return systemFolder() / name; }
    std::vector<std::string> trashInfoFiles() const {
        std::vector<std::string> out;
        if (present(trashFolder() / "info"))
            for (const auto& e : fs::directory_iterator(trashFolder() / "info")) out.push_back(e.path().filename());
        return out;
    }
};

/// The world of a test whose engine runs in the test's own process, as its user.
constexpr test::RemovalWorld::Options kInProcess{.asTestUser = true};

/// Gives a whole tree to another user (`nobody`), whom nothing here may give it back to.
void giveAway(const fs::path& root) {
    test::RemovalWorld::giveTo(root, test::Unprivileged::userID, test::Unprivileged::groupID);
}

/// A plug-in bundle whose executable holds an x86_64 slice of 1000 bytes and an arm64 slice of 800; returns the
/// arm64 slice.
std::string fatPlugin(const fs::path& bundle) {
    using Entry = test::MachOFixtures::FatEntry;
    std::string bytes =
        test::MachOFixtures::fatHeader({Entry{0x01000007, 3, 300, 1000}, Entry{0x0100000C, 0, 1300, 800}});
    bytes.resize(300, '\0');
    const std::string arm(800, 'a');
    test::writeFile(bundle / "Contents/MacOS" / bundle.stem(), bytes + std::string(1000, 'x') + arm);
    test::writeFile(bundle / "Contents/Resources/preset.txt", "gain = 1\n");
    return arm;
}

/// Limits the size of the files this process may write, so that the next large file it writes ends it with
/// SIGXFSZ halfway: a kill in the middle of a copy. For child processes only.
void endAtTheNextLargeWrite() {
    const struct rlimit noCore { 0, 0 };
    const struct rlimit small { 256 * 1024, 256 * 1024 };
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::signal(SIGXFSZ, SIG_DFL);
    ::setrlimit(RLIMIT_FSIZE, &small);
}

/// Every item below `folder` whose name starts with `prefix`.
std::vector<std::string> namedLike(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        if (it->path().filename().string().rfind(prefix, 0) == 0) out.push_back(it->path().string());
    return out;
}

} // namespace

TEST(ReduceRestore, ReduceThenRestoreWithTheRealTrash) {
    Fixture f(kInProcess);
    const auto plugin = f.pluginPath("Synth.vst3");
    const auto slices = test::SignedBundle::build(plugin);
    const auto original = snapshot(plugin);
    const std::string missing = f.pluginPath("Gone.vst3").string();
    const std::string refused = f.home;

    std::vector<std::pair<int64_t, std::string>> progress;
    auto engine = f.engine();
    const auto report = engine.reduce("Remove Intel code", {refused, plugin.string(), missing},
                                      [&](int64_t i, const std::string& name) { progress.emplace_back(i, name); });
    const std::vector<std::pair<int64_t, std::string>> expectedProgress{
        {0, fs::path(refused).filename()}, {1, "Synth.vst3"}, {2, "Gone.vst3"}};
    EXPECT_EQ(progress, expectedProgress);
    ASSERT_EQ(report.failures.size(), 2u);
    EXPECT_EQ(report.failures[0].path, refused);
    EXPECT_EQ(report.failures[1].message, "No longer exists");
    ASSERT_TRUE(report.record);
    ASSERT_EQ(report.record->items.size(), 1u);
    const TrashedItem item = report.record->items[0];
    EXPECT_EQ(item.originalPath, plugin.string());
    EXPECT_EQ(item.reducedSize, FileProbe::allocatedSize(plugin.string()));
    EXPECT_EQ(fs::path(item.trashPath).parent_path(), f.trashFolder() / "files");
    EXPECT_TRUE(snapshot(item.trashPath) == original);
    EXPECT_TRUE(test::readFile(plugin / "Contents/MacOS/Synth") == slices.mainArm64);
    EXPECT_EQ(CodeSignatureVerifier::failure(plugin.string()), std::nullopt);
    EXPECT_TRUE(f.runner->scripts.empty());
    EXPECT_TRUE(f.stagingIsEmpty());
    EXPECT_EQ(HistoryStore(f.context).load().front(), *report.record);

    const auto restored = f.engine().restore(*report.record, std::nullopt);
    EXPECT_EQ(restored.restored, 1);
    EXPECT_TRUE(restored.failures.empty());
    EXPECT_TRUE(snapshot(plugin) == original);
    const auto stored = HistoryStore(f.context).load().front();
    EXPECT_TRUE(stored.items[0].restored);
    // The thin copy went to the Trash; the original's Trash entry and its info file are gone.
    EXPECT_FALSE(present(item.trashPath));
    const auto info = f.trashInfoFiles();
    ASSERT_EQ(info.size(), 1u);
    const fs::path thinCopy = f.trashFolder() / "files" / fs::path(info[0]).stem();
    EXPECT_TRUE(test::readFile(thinCopy / "Contents/MacOS/Synth") == slices.mainArm64);

    // Again: nothing to do, the record is stored unchanged.
    const auto again = f.engine().restore(stored, std::nullopt);
    EXPECT_EQ(again.restored, 0);
    EXPECT_TRUE(again.failures.empty());
    EXPECT_EQ(HistoryStore(f.context).load().front(), stored);
    EXPECT_TRUE(f.runner->scripts.empty());
}

TEST(ReduceRestore, PluginsWithoutIntelCodeOrWithBrokenSignaturesStayAsTheyAre) {
    Fixture f(kInProcess);
    const auto good = f.pluginPath("Good.vst3");
    test::SignedBundle::build(good);
    const auto broken = f.pluginPath("Broken.vst3");
    fs::create_directories(broken.parent_path());
    fs::copy(good, broken, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    test::writeFile(broken / "Contents/Resources/preset.txt", "volume = 1.0\n");
    const auto thin = f.pluginPath("Thin.clap");
    test::writeFile(thin / "Contents/MacOS/Thin", test::readFile(good / "Contents/MacOS/Synth").substr(0, 100));
    const auto brokenBefore = snapshot(broken), thinBefore = snapshot(thin);

    const auto report = f.engine().reduce("Remove Intel code", {broken.string(), thin.string()}, nullptr);
    EXPECT_FALSE(report.record);
    ASSERT_EQ(report.failures.size(), 2u);
    EXPECT_EQ(report.failures[0].message, "Its signature doesn't verify: left as it is");
    EXPECT_EQ(report.failures[1].message, "There's no Intel part to remove");
    EXPECT_TRUE(snapshot(broken) == brokenBefore);
    EXPECT_TRUE(snapshot(thin) == thinBefore);
    EXPECT_TRUE(f.stagingIsEmpty());
    EXPECT_TRUE(f.trashInfoFiles().empty());
}

TEST(ReduceRestore, RestoreFailuresAndEditedRecords) {
    Fixture f(kInProcess);
    // Items put in the Trash for real, then the record edited as another program could.
    auto trashed = [&](const std::string& name) {
        const auto path = f.pluginPath(name);
        test::writeFile(path / "Contents/x", name);
        return TrashedItem{path.string(),        f.trash->trash(path.string()), 4096,
                           uint32_t(::getuid()), uint32_t(::getgid()),          false,
                           std::nullopt};
    };
    HistoryRecord record{UUID::random(), Date(), "Uninstall", {}};
    auto emptied = trashed("Emptied.vst3");
    fs::remove_all(emptied.trashPath);
    auto taken = trashed("Taken.vst3");
    test::writeFile(taken.originalPath, "someone else's file");
    const fs::path outside = f.dir / "outside";
    test::writeFile(outside / "Payload.vst3/Contents/x", "payload");
    auto guarded = trashed("Guarded.vst3");
    guarded.originalPath = f.home; // the home folder itself
    auto foreignPlace = trashed("Foreign.vst3");
    foreignPlace.trashPath = (outside / "Payload.vst3").string();
    auto climbing = trashed("Climbing.vst3");
    climbing.trashPath = (f.trashFolder() / "files/../../../../../outside/Payload.vst3").string();
    fs::create_directory_symlink(outside, f.trashFolder() / "files/escape");
    auto linked = trashed("Linked.vst3");
    linked.trashPath = (f.trashFolder() / "files/escape/Payload.vst3").string();
    auto stranger = trashed("Stranger.vst3");
    stranger.ownerUID = 4242;
    auto group = trashed("Group.vst3");
    group.ownerGID = 4242;
    record.items = {emptied, taken, guarded, foreignPlace, climbing, linked, stranger, group};

    const auto report = f.engine().restore(record, std::nullopt);
    EXPECT_EQ(report.restored, 0);
    std::vector<std::pair<std::string, std::string>> failures;
    for (const auto& failure : report.failures)
        failures.emplace_back(fs::path(failure.path).filename(), failure.message);
    const std::string outsideTrash = "The history names a place outside the Trash: left as it is";
    const std::string badOwner = "The history names an owner that can't be given here: left as it is";
    const std::vector<std::pair<std::string, std::string>> expected{
        {"Emptied.vst3", "No longer in the Trash"},
        {"Taken.vst3", "An item already exists at that path"},
        {fs::path(f.home).filename(), *PathGuard(f.context).refusal(f.home)},
        {"Foreign.vst3", outsideTrash},
        {"Climbing.vst3", outsideTrash},
        {"Linked.vst3", outsideTrash},
        {"Stranger.vst3", badOwner},
        {"Group.vst3", badOwner},
    };
    EXPECT_EQ(failures, expected);
    EXPECT_TRUE(f.runner->scripts.empty());
    EXPECT_EQ(test::readFile(taken.originalPath), "someone else's file");
    EXPECT_TRUE(present(outside / "Payload.vst3/Contents/x"));
    EXPECT_FALSE(present(f.pluginPath("Foreign.vst3")));

    // `only` restricts the restore; an empty set restores nothing.
    EXPECT_EQ(f.engine().restore(record, std::set<std::string>{}).failures.size(), 0u);
}

TEST(ReduceRestore, ProtectedPluginGoesThroughTheScriptBothWays) {
    MVNL_NEEDS_OTHERS_ITEMS();
    Fixture f;
    const auto plugin = f.pluginPath("Synth.vst3");
    const auto slices = test::SignedBundle::build(plugin);
    giveAway(plugin);
    const auto original = snapshot(plugin);

    // A cancelled prompt leaves everything as it was.
    f.runner->calls[0] = [](const std::string&) -> std::string { throw PrivilegedError::cancelled(); };
    EXPECT_THROW(f.reduce("Remove Intel code", {plugin.string()}), PrivilegedError);
    EXPECT_TRUE(snapshot(plugin) == original);
    EXPECT_TRUE(f.stagingIsEmpty());

    const auto report = f.reduce("Remove Intel code", {plugin.string()});
    ASSERT_EQ(f.runner->prompts.size(), 2u);
    EXPECT_EQ(f.runner->prompts[1], "Morvanel needs to replace plugins in the system folders.");
    ASSERT_TRUE(report.record) << (report.failures.empty() ? "" : report.failures[0].message);
    const auto item = report.record->items.at(0);
    EXPECT_TRUE(item.reducedSize);
    EXPECT_EQ(item.ownerUID, test::Unprivileged::userID);
    EXPECT_TRUE(test::readFile(plugin / "Contents/MacOS/Synth") == slices.mainArm64);
    EXPECT_EQ(ownerOf(plugin / "Contents/MacOS/Synth"), test::Unprivileged::userID);
    EXPECT_TRUE(snapshot(item.trashPath) == original);
    EXPECT_TRUE(f.stagingIsEmpty());

    // The record names another user as the owner: only this user or root may be given an item back.
    const auto refused = f.restore(*report.record);
    EXPECT_EQ(refused.restored, 0);
    ASSERT_EQ(refused.failures.size(), 1u);
    EXPECT_EQ(refused.failures[0].message, "The history names an owner that can't be given here: left as it is");
    EXPECT_EQ(f.runner->prompts.size(), 2u);

    // A root-owned plug-in in a root-owned folder comes back through the script, the copy moved aside first.
    HistoryRecord rootOwned = HistoryStore(f.context).load().front();
    rootOwned.items[0].ownerUID = 0;
    rootOwned.items[0].ownerGID = 0;
    const auto restored = f.restore(rootOwned);
    EXPECT_EQ(restored.restored, 1);
    EXPECT_TRUE(restored.failures.empty()) << restored.failures[0].message;
    EXPECT_EQ(f.runner->prompts.back(), "Morvanel needs to put the plugins back in the system folders.");
    EXPECT_TRUE(snapshot(plugin) == original);
    EXPECT_EQ(ownerOf(plugin / "Contents/MacOS/Synth"), 0u);
    EXPECT_TRUE(f.stagingIsEmpty());
    EXPECT_EQ(f.trashInfoFiles().size(), 1u); // the thin copy's
}

TEST(ReduceRestore, APlugInTheScriptMovedAsideIsRecordedWhateverItAnswered) {
    MVNL_NEEDS_OTHERS_ITEMS();
    // The plug-in is recorded where the disk shows it: swapped though the runner lost the answer, or moved aside
    // while its copy failed halfway and left part of itself in the plug-in's place.
    const struct {
        const char* name;
        std::function<std::string(const std::string& script, const fs::path& plugin)> run;
        bool swapped;
    } cases[] = {
        {"the runner lost its answer",
         [](const std::string& script, const fs::path&) -> std::string {
             ScriptedRunner::real(script);
             throw PrivilegedError::failed("the runner lost its answer");
         },
         true},
        {"the copy left part of itself in the plug-in's place",
         [](const std::string& script, const fs::path& plugin) -> std::string {
             // The entry's source is the copy, <staging>/0/reduced/<name>; the plug-in goes to <staging>/0/original.
             // As the script would, as root.
             const auto asRoot = test::Unprivileged::runAsRoot([&] {
                 const std::string head = "put 0 '";
                 const size_t start = script.find(head) + head.size();
                 const fs::path slot =
                     fs::path(script.substr(start, script.find('\'', start) - start)).parent_path().parent_path();
                 fs::create_directories(slot / "original");
                 fs::rename(plugin, slot / "original" / plugin.filename());
                 test::writeFile(plugin / "Contents/MacOS/Synth", "part");
                 // Handed to the user as the script does with what it moves aside.
                 test::RemovalWorld::giveTo(slot / "original", test::RemovalWorld::engineUser(),
                                            test::RemovalWorld::engineGroup());
                 return std::string();
             });
             if (!asRoot.finished()) throw PrivilegedError::failed(asRoot.detail);
             return "FAIL 0 mv: error writing: No space left on device\n";
         },
         false},
    };
    for (const auto& c : cases) {
        Fixture f;
        const auto plugin = f.pluginPath("Synth.vst3");
        const auto slices = test::SignedBundle::build(plugin);
        giveAway(plugin);
        const auto original = snapshot(plugin);
        f.runner->calls[0] = [&](const std::string& script) { return c.run(script, plugin); };
        const auto report = f.reduce("Remove Intel code", {plugin.string()});
        ASSERT_TRUE(report.record) << c.name;
        EXPECT_TRUE(snapshot(report.record->items.at(0).trashPath) == original) << c.name;
        if (c.swapped) {
            EXPECT_TRUE(test::readFile(plugin / "Contents/MacOS/Synth") == slices.mainArm64) << c.name;
        } else {
            ASSERT_EQ(report.failures.size(), 1u) << c.name;
            EXPECT_EQ(report.failures[0].message, "Not replaced (mv: error writing: No space left on device): it is "
                                                  "in the Trash, restore it from History")
                << c.name;
        }
        EXPECT_TRUE(f.stagingIsEmpty()) << c.name;
    }
}

TEST(ReduceRestore, CanWriteToAFutureFolder) {
    test::TempDir dir;
    EXPECT_TRUE(UninstallEngine::canWrite((dir / "not/yet/there").string()));
    EXPECT_FALSE(UninstallEngine::canWrite("/"));
    test::Unprivileged::openToEveryone(dir.path());
    fs::create_directories(dir / "closed");
    ::chmod((dir / "closed").c_str(), 0555);
    const auto result = test::Unprivileged::run(
        [&] { return std::string(UninstallEngine::canWrite((dir / "closed/later").string()) ? "yes" : "no"); });
    MVNL_SKIP_OR_ASSERT_RAN(result);
    EXPECT_EQ(result.output, "no");
}

TEST(ReduceRestore, AnAdministratorScriptKilledAtAnyStepOfAReduceLosesNothing) {
    MVNL_NEEDS_OTHERS_ITEMS();
    // Two plug-ins of root's; the script is killed before each step of its first item's and then its second item's
    // swap. Each plug-in then is as it was, or its copy stands in its place, or its place is empty and it is
    // reported; whatever is not as it was is recorded with the place its original now lies in. A removal that
    // throws has changed nothing. Then, recovered and restored from History, everything is as it was.
    const std::string sample = PrivilegedScript::restore(
        {{"/s/0/reduced/A", "/p/A", 0, 0, "/s/0/original"}, {"/s/1/reduced/B", "/p/B", 0, 0, "/s/1/original"}}, 1, 1);
    for (int item = 0; item < 2; ++item) {
        for (int point = 0; killedAt(sample, "put", item, point); ++point) {
            Fixture f;
            const std::vector<fs::path> plugins{f.pluginPath("A.vst3"), f.pluginPath("B.vst3")};
            std::vector<std::map<std::string, std::string>> before;
            std::string arm;
            for (const auto& plugin : plugins) {
                arm = fatPlugin(plugin);
                f.originals[plugin.string()] = before.emplace_back(snapshot(plugin));
                f.owners[plugin.string()] = {0, 0};
            }
            f.signatures = std::make_shared<AcceptingChecker>();
            f.runner->calls[0] = [&](const std::string& script) {
                return ScriptedRunner::real(*killedAt(script, "put", item, point));
            };
            const std::string at = "killed before step " + std::to_string(point) + " of item " + std::to_string(item);
            std::optional<UninstallReport> report;
            try {
                report = f.reduce("Remove Intel code", {plugins[0].string(), plugins[1].string()});
            } catch (const PrivilegedError& error) {
            }
            if (!report) {
                for (size_t i = 0; i < plugins.size(); ++i) {
                    EXPECT_TRUE(snapshot(plugins[i]) == before[i]) << at;
                    EXPECT_EQ(ownerOf(plugins[i]), 0u) << at;
                }
                EXPECT_TRUE(HistoryStore(f.context).load().empty()) << at;
                EXPECT_TRUE(f.stagingIsEmpty()) << at;
                continue;
            }
            for (size_t i = 0; i < plugins.size(); ++i) {
                const TrashedItem* recorded = nullptr;
                if (report->record)
                    for (const auto& entry : report->record->items)
                        if (entry.originalPath == plugins[i].string()) recorded = &entry;
                const bool failed = std::any_of(report->failures.begin(), report->failures.end(),
                                                [&](const OperationFailure& x) { return x.path == plugins[i]; });
                if (present(plugins[i]) && snapshot(plugins[i]) == before[i]) {
                    EXPECT_EQ(recorded, nullptr) << at;
                    continue;
                }
                ASSERT_NE(recorded, nullptr) << plugins[i] << " changed without a record, " << at;
                EXPECT_TRUE(snapshot(recorded->trashPath) == before[i]) << at;
                if (present(plugins[i])) {
                    EXPECT_EQ(test::readFile(plugins[i] / "Contents/MacOS" / plugins[i].stem()), arm) << at;
                    EXPECT_TRUE(recorded->reducedSize) << at;
                } else {
                    EXPECT_FALSE(recorded->reducedSize) << at;
                    EXPECT_TRUE(failed) << plugins[i] << " left its place unreported, " << at;
                }
            }
            ASSERT_TRUE(report->record) << at;
            EXPECT_EQ(HistoryStore(f.context).load(), std::vector<HistoryRecord>{*report->record}) << at;
            const std::string wrong = f.settled(at);
            EXPECT_TRUE(wrong.empty()) << wrong;
        }
    }
}

TEST(ReduceRestore, AnIntelPartRemovalOrRestoreKilledAnywhereIsRecoveredByTheNextRun) {
    MVNL_NEEDS_OTHERS_ITEMS();
    // The engine's process is killed as its administrator script is to run, halfway through its first swap (the
    // plug-in moved aside and handed over, its copy not yet in), or once it has run; the next engine recovers what it
    // left in its staging folder. The plug-in's original then is in its place with no open record, or recorded
    // where it lies (with the size of its copy when the copy stands in its place); nothing stays in the staging
    // folder.
    const auto killBefore = [](const std::string&) -> std::string {
        ::raise(SIGKILL);
        return "";
    };
    const auto killHalfway = [](const std::string& script) -> std::string {
        try {
            ScriptedRunner::real(killedBefore(script, "put", 0, "\"$2\" \"$3\""));
        } catch (const PrivilegedError&) {
        }
        ::raise(SIGKILL);
        return "";
    };
    const auto killAfter = [](const std::string& script) -> std::string {
        ScriptedRunner::real(script);
        ::raise(SIGKILL);
        return "";
    };
    const struct {
        const char* name;
        bool restore;
        std::function<std::string(const std::string&)> runner;
        bool notes;
    } cases[] = {
        {"reduce, before its script", false, killBefore, false},
        {"reduce, halfway through a swap", false, killHalfway, true},
        {"reduce, after its script", false, killAfter, true},
        {"restore, before its script", true, killBefore, true},
        {"restore, after its script", true, killAfter, true},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.signatures = std::make_shared<AcceptingChecker>();
        const auto plugin = f.pluginPath("Synth.vst3");
        const std::string arm = fatPlugin(plugin);
        const auto original = snapshot(plugin);
        f.originals[plugin.string()] = original;
        f.owners[plugin.string()] = {0, 0};
        std::optional<HistoryRecord> reduced;
        if (c.restore) {
            // Reduced through the script: root's reduced copy stands in its place.
            reduced = f.reduce("Remove Intel code", {plugin.string()}).record;
            ASSERT_TRUE(reduced) << c.name;
        }
        f.runner->calls[f.runner->scripts.size()] = c.runner;
        const auto child = f.asUser([&] {
            auto e = f.engine();
            if (c.restore)
                e.restore(*reduced, std::nullopt);
            else
                e.reduce("Remove Intel code", {plugin.string()}, nullptr);
            return std::string("finished");
        });
        ASSERT_FALSE(child.finished()) << c.name;

        EXPECT_EQ(!f.recover().empty(), c.notes) << c.name;
        const TrashedItem* open = nullptr;
        const auto history = HistoryStore(f.context).load();
        for (const auto& record : history)
            for (const auto& item : record.items)
                if (item.originalPath == plugin.string() && !item.restored) open = &item;
        if (present(plugin) && snapshot(plugin) == original) {
            EXPECT_EQ(open, nullptr) << c.name << ": the original is back, yet a record says it is elsewhere";
        } else {
            ASSERT_NE(open, nullptr) << c.name << ": the original is elsewhere without a record";
            EXPECT_TRUE(snapshot(open->trashPath) == original) << c.name;
            EXPECT_EQ(fs::path(open->trashPath).parent_path(), f.trashFolder() / "files") << c.name;
            if (present(plugin)) {
                EXPECT_EQ(test::readFile(plugin / "Contents/MacOS/Synth"), arm) << c.name;
                EXPECT_EQ(open->reducedSize, FileProbe::allocatedSize(plugin.string())) << c.name;
            } else {
                EXPECT_FALSE(open->reducedSize) << c.name;
            }
        }
        EXPECT_FALSE(present(f.stagingFolder())) << c.name;
        const std::string wrong = f.settled(c.name);
        EXPECT_TRUE(wrong.empty()) << wrong;
    }
}

TEST(ReduceRestore, ACopyAcrossFileSystemsNeverLeavesPartOfItBehind) {
    MVNL_NEEDS_OTHERS_ITEMS();
    // A plug-in of the user's with a large resource on a file system of its own: every move between it and the
    // home copies. A copy stopped halfway by a full disk, or a run ended halfway through a copy or after any rename
    // or removal, leaves nothing half made once the next engine has recovered; the plug-in is then in its place with
    // no open record, or recorded where it lies and restored from History as it was.
    enum class Operation { reduce, restoreThroughTheScript };
    enum class Stop { fileSystemFull, endedHalfwayThroughACopy, killedAfterEachFileSystemCall };
    const struct {
        const char* name;
        Operation operation;
        Stop stop;
        size_t bytes; ///< the size of the plug-in's file system
    } cases[] = {
        {"Intel-part removal, its file system full", Operation::reduce, Stop::fileSystemFull, 1536 * 1024},
        {"Intel-part removal, ended halfway through its copy", Operation::reduce, Stop::endedHalfwayThroughACopy,
         8 << 20},
        {"Intel-part removal, killed", Operation::reduce, Stop::killedAfterEachFileSystemCall, 8 << 20},
        {"restore through the script, ended halfway through its copy out of the Trash",
         Operation::restoreThroughTheScript, Stop::endedHalfwayThroughACopy, 8 << 20},
        {"restore through the script, killed", Operation::restoreThroughTheScript, Stop::killedAfterEachFileSystemCall,
         8 << 20},
    };
    for (const auto& c : cases) {
        bool finished = false;
        for (int n = 1; !finished; ++n) {
            const std::string at = c.stop == Stop::killedAfterEachFileSystemCall
                                       ? std::string(c.name) + " after file-system call " + std::to_string(n)
                                       : std::string(c.name);
            ASSERT_LE(n, 400) << c.name << " never finished";
            finished = c.stop != Stop::killedAfterEachFileSystemCall;
            Fixture f({.ownFileSystem = c.bytes});
            ASSERT_FALSE(f.mountPoint.empty()) << at;
            f.signatures = std::make_shared<AcceptingChecker>();
            const auto plugin = f.userFolder() / "Synth.vst3";
            fatPlugin(plugin);
            test::writeFile(plugin / "Contents/Resources/samples.bin", std::string(1 << 20, 's'));
            test::RemovalWorld::giveTo(plugin, f.user(), f.group());
            const auto original = snapshot(plugin);
            f.originals[plugin.string()] = original;
            f.owners[plugin.string()] = {f.user(), f.group()};
            std::optional<HistoryRecord> reduced;
            if (c.operation == Operation::restoreThroughTheScript) {
                reduced = f.reduce("Remove Intel code", {plugin.string()}).record;
                ASSERT_TRUE(reduced) << at;
                // Its copy is root's, so only the script replaces it. The original went to the Trash of its own file
                // system; it is moved to the Trash of the home, so that its move out of the Trash copies, into the
                // staging folder on the plug-in's file system.
                test::RemovalWorld::giveTo(plugin, 0, 0);
                const fs::path trashed = reduced->items.at(0).trashPath;
                const fs::path inHome = f.trashFolder() / "files" / trashed.filename();
                fs::create_directories(inHome.parent_path());
                fs::copy(trashed, inHome, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
                test::RemovalWorld::giveTo(f.trashFolder(), f.user(), f.group());
                fs::remove_all(trashed);
                fs::remove(trashed.parent_path().parent_path() / "info" / (trashed.filename().string() + ".trashinfo"));
                reduced->items[0].trashPath = inHome.string();
                ASSERT_TRUE(f.asUser([&] {
                                 HistoryStore(f.context).upsert(*reduced);
                                 return std::string();
                             }).finished());
            }

            if (c.stop == Stop::fileSystemFull) {
                const auto report = f.reduce("Remove Intel code", {plugin.string()});
                ASSERT_EQ(report.failures.size(), 1u) << at;
                EXPECT_NE(report.failures[0].message.find("No space left on device"), std::string::npos) << at;
            } else {
                const bool halfway = c.stop == Stop::endedHalfwayThroughACopy;
                const auto child = f.asUser([&] {
                    if (!halfway) test::FileCallTrap::armAt(n);
                    // The reduce copies only into the staging folder on the plug-in's own file system (its
                    // moves are renames); the restore copies out of the Trash in the home.
                    if (halfway) endAtTheNextLargeWrite();
                    if (reduced)
                        f.engine().restore(*reduced, std::nullopt);
                    else
                        f.engine().reduce("Remove Intel code", {plugin.string()}, nullptr);
                    test::FileCallTrap::armAt(0);
                    return std::string("finished");
                });
                if (halfway)
                    ASSERT_FALSE(child.finished()) << at;
                else
                    finished = child.finished();
                f.recover();
            }

            EXPECT_EQ(namedLike(f.mountPoint, UninstallEngine::kCopyPrefix), std::vector<std::string>{}) << at;
            EXPECT_EQ(namedLike(f.home, UninstallEngine::kCopyPrefix), std::vector<std::string>{}) << at;
            std::optional<HistoryRecord> open;
            for (const auto& record : HistoryStore(f.context).load())
                for (const auto& item : record.items)
                    if (item.originalPath == plugin.string() && !item.restored) open = record;
            if (present(plugin) && snapshot(plugin) == original) {
                EXPECT_FALSE(open) << at << ": the plug-in is in its place, yet a record says it is elsewhere";
                continue;
            }
            ASSERT_TRUE(open) << at << ": the plug-in is elsewhere without a record";
            const std::string wrong = f.settled(at);
            EXPECT_TRUE(wrong.empty()) << wrong;
        }
    }
}

TEST(ReduceRestore, ARestoreToAnotherFileSystemBringsTheItemBackWholeOrLeavesItInTheTrash) {
    MVNL_NEEDS_OTHERS_ITEMS();
    // An item of the home's Trash whose place lies on another file system is copied there by its user. A bundle
    // holding a FIFO, or a folder its owner may not change, comes back whole and leaves nothing of itself in the
    // Trash; one that its user cannot copy whole (a device file inside) stays in the Trash with the reason, and
    // nothing of it is left in its place.
    const struct {
        const char* name;
        bool device;         ///< a device file lies in it
        bool closedFolder;   ///< a folder in it its owner may not change
        std::string failure; ///< "" when it comes back
    } cases[] = {
        {"a bundle holding a FIFO", false, false, ""},
        {"a bundle holding a folder its owner may not change", false, true, ""},
        {"a bundle holding a device file", true, false, "“null” can't be copied: it is a device file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f({.ownFileSystem = 8 << 20});
        ASSERT_FALSE(f.mountPoint.empty());
        const auto plugin = f.userFolder() / "Synth.vst3";
        const fs::path trashed = f.trashFolder() / "files/Synth.vst3";
        test::writeFile(trashed / "Contents/MacOS/Synth", "code");
        ASSERT_EQ(::mkfifo((trashed / "Contents/pipe").c_str(), 0640), 0);
        if (c.device && ::mknod((trashed / "Contents/null").c_str(), S_IFCHR | 0620, ::makedev(1, 3)) != 0)
            GTEST_SKIP() << "root cannot make a device here";
        test::RemovalWorld::giveTo(f.trashFolder(), f.user(), f.group());
        if (c.closedFolder) {
            test::writeFile(trashed / "Contents/Resources/preset.txt", "gain = 1\n");
            test::RemovalWorld::giveTo(trashed / "Contents/Resources", f.user(), f.group());
            ::chmod((trashed / "Contents/Resources").c_str(), 0555);
        }
        const HistoryRecord record{
            UUID::random(),
            Date(),
            "Uninstall",
            {TrashedItem{plugin.string(), trashed.string(), 4096, f.user(), f.group(), false, std::nullopt}}};
        ASSERT_TRUE(f.asUser([&] {
                         HistoryStore(f.context).upsert(record);
                         return std::string();
                     }).finished());

        const auto report = f.restore(record);
        std::string outcome = std::to_string(report.restored);
        for (const auto& failure : report.failures)
            outcome += "\n" + fs::path(failure.path).filename().string() + ": " + failure.message;
        EXPECT_EQ(outcome, c.failure.empty() ? "1" : "0\nSynth.vst3: " + c.failure);
        const fs::path whole = c.failure.empty() ? plugin : trashed;
        EXPECT_EQ(test::readFile(whole / "Contents/MacOS/Synth"), "code");
        EXPECT_TRUE(fs::is_fifo(whole / "Contents/pipe"));
        if (c.closedFolder) {
            EXPECT_EQ(test::readFile(whole / "Contents/Resources/preset.txt"), "gain = 1\n");
            EXPECT_EQ(fs::status(whole / "Contents/Resources").permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec);
        }
        EXPECT_NE(present(plugin), present(trashed));
        EXPECT_EQ(namedLike(f.mountPoint, UninstallEngine::kCopyPrefix), std::vector<std::string>{});
        EXPECT_EQ(namedLike(f.trashFolder(), UninstallEngine::kCopyPrefix), std::vector<std::string>{});
        EXPECT_TRUE(f.stagingIsEmpty());
    }
}
