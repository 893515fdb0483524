#include "MorvanelCore/Removal/UninstallEngine.h"

#include "MorvanelCore/Platform/CodeSignatureVerifier.h"
#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Platform/OsascriptRunner.h"
#include "MorvanelCore/Platform/SystemTrash.h"
#include "MorvanelCore/Removal/ArmThinner.h"
#include "TestSupport/FileCallTrap.h"
#include "TestSupport/MachOFixtures.h"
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

/// The real `sh -s` runner, with each call's script kept and its behaviour replaceable.
class ScriptedRunner : public PrivilegedRunner {
public:
    std::map<size_t, std::function<std::string(const std::string&)>> calls;
    std::vector<std::string> scripts;
    std::vector<std::string> prompts;

    std::string run(const std::string& script, const std::string& prompt) override {
        scripts.push_back(script);
        prompts.push_back(prompt);
        const auto it = calls.find(scripts.size() - 1);
        return it != calls.end() ? it->second(script) : real(script);
    }
    static std::string real(const std::string& script) { return OsascriptRunner(false).run(script, ""); }
};

struct Fixture {
    test::TempDir dir;
    std::string root = (dir / "root").string();
    std::string home = (dir / "home").string();
    PathContext context{"", ""};
    std::shared_ptr<SystemTrash> trash;
    std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>();

    Fixture() {
        fs::create_directories(root);
        fs::create_directories(home);
        context = PathContext(root, home);
        trash = std::make_shared<SystemTrash>(trashFolder().string());
    }
    /// Puts the system root in `folder` (a file system of its own, say).
    void rootIn(const fs::path& folder) {
        root = folder.string();
        context = PathContext(root, home);
    }
    fs::path trashFolder() const { return fs::path(home) / ".local/share/Trash"; }
    fs::path stagingFolder() const { return fs::path(context.appDataDirectory()) / "Staging"; }
    UninstallEngine engine() { return UninstallEngine(context, trash, runner, std::make_shared<CodesignChecker>()); }
    fs::path pluginPath(const std::string& name) const { return fs::path(root) / "Library/Audio/Plug-Ins/VST3" / name; }
    bool stagingIsEmpty() const { return !present(stagingFolder()) || fs::is_empty(stagingFolder()); }
    std::vector<std::string> trashInfoFiles() const {
        std::vector<std::string> out;
        if (present(trashFolder() / "info"))
            for (const auto& e : fs::directory_iterator(trashFolder() / "info")) out.push_back(e.path().filename());
        return out;
    }
};

/// Gives a whole tree to the unprivileged test user.
void giveAway(const fs::path& root) {
    auto chownOne = [](const fs::path& p) {
        if (::lchown(p.c_str(), test::Unprivileged::userID, test::Unprivileged::groupID) != 0)
            throw std::runtime_error("cannot give an item to another user");
    };
    chownOne(root);
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        chownOne(it->path());
}

/// A signature checker that accepts every copy.
struct AcceptingChecker final : SignatureChecker {
    bool isValid(const std::string&) const override { return true; }
};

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

/// `script` with a line that kills its shell (SIGKILL) before the `point`-th step of the shell function
/// `function` as it runs for item `item`; nullopt once `point` is past the last step. A step is each line of the
/// function's body that starts a command, and last the function's end.
std::optional<std::string> killedAt(const std::string& script, const std::string& function, int item, int point) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < script.size();) {
        const size_t end = script.find('\n', start);
        lines.push_back(script.substr(start, end - start));
        start = end == std::string::npos ? script.size() : end + 1;
    }
    const auto head = std::find(lines.begin(), lines.end(), function + "() {");
    const auto tail = std::find(head, lines.end(), "}");
    if (head == lines.end() || tail == lines.end()) return std::nullopt;
    int step = 0;
    for (auto line = head + 1; line <= tail; ++line) {
        const std::string text = line->substr(std::min(line->find_first_not_of(' '), line->size()));
        if (line != tail && (text.rfind("fi", 0) == 0 || text.rfind("else", 0) == 0 || text.rfind("return", 0) == 0))
            continue;
        if (step++ != point) continue;
        lines.insert(line, "[ \"$1\" != " + std::to_string(item) + " ] || kill -KILL $$");
        std::string out;
        for (const auto& l : lines) out += l + "\n";
        return out;
    }
    return std::nullopt;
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

#define MVNL_NEEDS_ROOT()                                                                                              \
    do {                                                                                                               \
        if (::geteuid() != 0) GTEST_SKIP() << "items of another user can only be made as root";                        \
    } while (false)

} // namespace

TEST(ReduceRestore, ReduceThenRestoreWithTheRealTrash) {
    Fixture f;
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
    Fixture f;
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
    Fixture f;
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
    MVNL_NEEDS_ROOT();
    Fixture f;
    const auto plugin = f.pluginPath("Synth.vst3");
    const auto slices = test::SignedBundle::build(plugin);
    giveAway(plugin);
    const auto original = snapshot(plugin);

    // A cancelled prompt leaves everything as it was.
    f.runner->calls[0] = [](const std::string&) -> std::string { throw PrivilegedError::cancelled(); };
    EXPECT_THROW(f.engine().reduce("Remove Intel code", {plugin.string()}, nullptr), PrivilegedError);
    EXPECT_TRUE(snapshot(plugin) == original);
    EXPECT_TRUE(f.stagingIsEmpty());

    const auto report = f.engine().reduce("Remove Intel code", {plugin.string()}, nullptr);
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
    const auto refused = f.engine().restore(*report.record, std::nullopt);
    EXPECT_EQ(refused.restored, 0);
    ASSERT_EQ(refused.failures.size(), 1u);
    EXPECT_EQ(refused.failures[0].message, "The history names an owner that can't be given here: left as it is");
    EXPECT_EQ(f.runner->prompts.size(), 2u);

    // A root-owned plug-in in a root-owned folder comes back through the script, the copy moved aside first.
    HistoryRecord rootOwned = HistoryStore(f.context).load().front();
    rootOwned.items[0].ownerUID = 0;
    rootOwned.items[0].ownerGID = 0;
    const auto restored = f.engine().restore(rootOwned, std::nullopt);
    EXPECT_EQ(restored.restored, 1);
    EXPECT_TRUE(restored.failures.empty()) << restored.failures[0].message;
    EXPECT_EQ(f.runner->prompts.back(), "Morvanel needs to put the plugins back in the system folders.");
    EXPECT_TRUE(snapshot(plugin) == original);
    EXPECT_EQ(ownerOf(plugin / "Contents/MacOS/Synth"), 0u);
    EXPECT_TRUE(f.stagingIsEmpty());
    EXPECT_EQ(f.trashInfoFiles().size(), 1u); // the thin copy's
}

TEST(ReduceRestore, APlugInTheScriptMovedAsideIsRecordedWhateverItAnswered) {
    MVNL_NEEDS_ROOT();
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
             const std::string head = "put 0 '";
             const size_t start = script.find(head) + head.size();
             const fs::path slot =
                 fs::path(script.substr(start, script.find('\'', start) - start)).parent_path().parent_path();
             fs::create_directories(slot / "original");
             fs::rename(plugin, slot / "original" / plugin.filename());
             test::writeFile(plugin / "Contents/MacOS/Synth", "part");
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
        const auto report = f.engine().reduce("Remove Intel code", {plugin.string()}, nullptr);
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
    MVNL_NEEDS_ROOT();
    // Two protected plug-ins; the script is killed before each step of its first item's and then its second item's
    // swap. Each plug-in then is as it was, or its copy stands in its place, or its place is empty and it is
    // reported; whatever is not as it was is recorded with the place its original now lies in. A removal that
    // throws has changed nothing.
    for (int item = 0; item < 2; ++item) {
        for (int point = 0;; ++point) {
            Fixture f;
            const std::vector<fs::path> plugins{f.pluginPath("A.vst3"), f.pluginPath("B.vst3")};
            std::vector<std::map<std::string, std::string>> before;
            std::string arm;
            for (const auto& plugin : plugins) {
                arm = fatPlugin(plugin);
                giveAway(plugin);
                before.push_back(snapshot(plugin));
            }
            bool killed = false;
            f.runner->calls[0] = [&](const std::string& script) {
                const auto cut = killedAt(script, "put", item, point);
                killed = cut.has_value();
                return ScriptedRunner::real(cut.value_or(script));
            };
            UninstallEngine engine(f.context, f.trash, f.runner, std::make_shared<AcceptingChecker>());
            std::optional<UninstallReport> report;
            try {
                report = engine.reduce("Remove Intel code", {plugins[0].string(), plugins[1].string()}, nullptr);
            } catch (const PrivilegedError& error) {
                EXPECT_TRUE(killed) << error.message();
            }
            if (!killed) {
                EXPECT_GT(point, 3) << "the script has too few steps to be killed in";
                break;
            }
            const std::string at = "killed before step " + std::to_string(point) + " of item " + std::to_string(item);
            if (!report) {
                for (size_t i = 0; i < plugins.size(); ++i) {
                    EXPECT_TRUE(snapshot(plugins[i]) == before[i]) << at;
                    EXPECT_EQ(ownerOf(plugins[i]), test::Unprivileged::userID) << at;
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
            EXPECT_TRUE(f.stagingIsEmpty()) << at;
        }
    }
}

TEST(ReduceRestore, AnIntelPartRemovalOrRestoreKilledAnywhereIsRecoveredByTheNextRun) {
    MVNL_NEEDS_ROOT();
    // The engine's process is killed as its administrator script is to run, halfway through its first swap, or
    // once it has run; the next engine recovers what it left in its staging folder. The plug-in's original then
    // is in its place with no open record, or recorded where it lies (with the size of its copy when the copy
    // stands in its place); nothing stays in the staging folder.
    const auto killBefore = [](const std::string&) -> std::string {
        ::raise(SIGKILL);
        return "";
    };
    const auto killHalfway = [](const std::string& script) -> std::string {
        const auto cut = killedAt(script, "put", 0, 4); // moved aside, its copy not yet in
        try {
            ScriptedRunner::real(cut.value_or(script));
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
        const auto plugin = f.pluginPath("Synth.vst3");
        const std::string arm = fatPlugin(plugin);
        const auto original = snapshot(plugin);
        const auto engine = [&] {
            return UninstallEngine(f.context, f.trash, f.runner, std::make_shared<AcceptingChecker>());
        };
        std::optional<HistoryRecord> reduced;
        if (c.restore) {
            // Reduced as its owner, root; then its copy belongs to another user, so only the script replaces it.
            reduced = engine().reduce("Remove Intel code", {plugin.string()}, nullptr).record;
            ASSERT_TRUE(reduced) << c.name;
            giveAway(plugin);
        } else {
            giveAway(plugin);
        }
        f.runner->calls[0] = c.runner;
        const auto child = test::Unprivileged::runInChild([&] {
            auto e = engine();
            if (c.restore)
                e.restore(*reduced, std::nullopt);
            else
                e.reduce("Remove Intel code", {plugin.string()}, nullptr);
            return std::string("finished");
        });
        ASSERT_FALSE(child.finished()) << c.name;

        std::vector<OperationFailure> notes;
        auto next = engine();
        next.recoverStaging("", notes);
        EXPECT_EQ(!notes.empty(), c.notes) << c.name;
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
    }
}

TEST(ReduceRestore, ACopyAcrossFileSystemsNeverLeavesPartOfItBehind) {
    MVNL_NEEDS_ROOT();
    // A plug-in with a large resource on a file system of its own: every move between it and the home copies. A
    // copy stopped halfway by a full disk, or a run ended halfway through a copy or after any rename or removal,
    // leaves nothing half made once the next engine has recovered; the plug-in is then in its place with no open
    // record, or recorded where it lies and restored from History as it was.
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
            test::SmallFileSystem other(c.bytes);
            MVNL_SKIP_WITHOUT(other);
            Fixture f;
            f.rootIn(other.path());
            const auto plugin = f.pluginPath("Synth.vst3");
            fatPlugin(plugin);
            test::writeFile(plugin / "Contents/Resources/samples.bin", std::string(1 << 20, 's'));
            const auto original = snapshot(plugin);
            const auto engine = [&](std::shared_ptr<SignatureChecker> checker) {
                return UninstallEngine(f.context, f.trash, f.runner, std::move(checker));
            };
            const std::shared_ptr<SignatureChecker> accepting = std::make_shared<AcceptingChecker>();
            std::optional<HistoryRecord> reduced;
            if (c.operation == Operation::restoreThroughTheScript) {
                // Reduced as root; its copy then belongs to another user, so only the script replaces it.
                reduced = engine(accepting).reduce("Remove Intel code", {plugin.string()}, nullptr).record;
                ASSERT_TRUE(reduced) << at;
                giveAway(plugin);
                // The original went to the Trash of its own file system; it is moved to the Trash of the home, so
                // that its move out of the Trash copies, into the staging folder on the plug-in's file system.
                const fs::path trashed = reduced->items.at(0).trashPath;
                const fs::path inHome = f.trashFolder() / "files" / trashed.filename();
                fs::create_directories(inHome.parent_path());
                fs::copy(trashed, inHome, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
                fs::remove_all(trashed);
                fs::remove(trashed.parent_path().parent_path() / "info" / (trashed.filename().string() + ".trashinfo"));
                reduced->items[0].trashPath = inHome.string();
                HistoryStore(f.context).upsert(*reduced);
            }

            if (c.stop == Stop::fileSystemFull) {
                const auto report = engine(accepting).reduce("Remove Intel code", {plugin.string()}, nullptr);
                ASSERT_EQ(report.failures.size(), 1u) << at;
                EXPECT_NE(report.failures[0].message.find("No space left on device"), std::string::npos) << at;
            } else {
                const bool halfway = c.stop == Stop::endedHalfwayThroughACopy;
                const auto child = test::Unprivileged::runInChild([&] {
                    if (!halfway) test::FileCallTrap::armAt(n);
                    // The reduce copies only into the staging folder on the plug-in's own file system (its
                    // moves are renames); the restore copies out of the Trash in the home.
                    if (halfway) endAtTheNextLargeWrite();
                    if (reduced)
                        engine(accepting).restore(*reduced, std::nullopt);
                    else
                        engine(accepting).reduce("Remove Intel code", {plugin.string()}, nullptr);
                    test::FileCallTrap::armAt(0);
                    return std::string("finished");
                });
                if (halfway)
                    ASSERT_FALSE(child.finished()) << at;
                else
                    finished = child.finished();
                std::vector<OperationFailure> notes;
                engine(accepting).recoverStaging("", notes);
            }

            EXPECT_EQ(namedLike(other.path(), UninstallEngine::kCopyPrefix), std::vector<std::string>{}) << at;
            EXPECT_EQ(namedLike(f.home, UninstallEngine::kCopyPrefix), std::vector<std::string>{}) << at;
            EXPECT_TRUE(f.stagingIsEmpty()) << at;
            std::optional<HistoryRecord> open;
            for (const auto& record : HistoryStore(f.context).load())
                for (const auto& item : record.items)
                    if (item.originalPath == plugin.string() && !item.restored) open = record;
            if (present(plugin) && snapshot(plugin) == original) {
                EXPECT_FALSE(open) << at << ": the plug-in is in its place, yet a record says it is elsewhere";
                continue;
            }
            ASSERT_TRUE(open) << at << ": the plug-in is elsewhere without a record";
            const auto restored = engine(accepting).restore(*open, std::set<std::string>{plugin.string()});
            EXPECT_EQ(restored.restored, 1) << at;
            EXPECT_EQ(restored.failures, std::vector<OperationFailure>{}) << at;
            ASSERT_TRUE(snapshot(plugin) == original) << at;
            EXPECT_TRUE(f.stagingIsEmpty()) << at;
        }
    }
}

TEST(ReduceRestore, ARestoreToAnotherFileSystemBringsTheItemBackWholeOrLeavesItInTheTrash) {
    MVNL_NEEDS_ROOT();
    // An item of the home's Trash whose place lies on another file system is copied there. A bundle holding a FIFO
    // comes back whole; one that its user cannot copy whole (a device file inside) stays in the Trash with the
    // reason, and nothing of it is left in its place.
    const struct {
        const char* name;
        bool byUser;         ///< restored by the unprivileged user, whose item it is
        std::string failure; ///< "" when it comes back
    } cases[] = {
        {"a bundle holding a FIFO", false, ""},
        {"a bundle holding a device file, restored by a user", true, "“null” can't be copied: it is a device file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::SmallFileSystem other(8 << 20);
        MVNL_SKIP_WITHOUT(other);
        Fixture f;
        f.rootIn(other.path());
        const auto plugin = f.pluginPath("Synth.vst3");
        fs::create_directories(plugin.parent_path());
        const fs::path trashed = f.trashFolder() / "files/Synth.vst3";
        test::writeFile(trashed / "Contents/MacOS/Synth", "code");
        ASSERT_EQ(::mkfifo((trashed / "Contents/pipe").c_str(), 0640), 0);
        if (c.byUser && ::mknod((trashed / "Contents/null").c_str(), S_IFCHR | 0620, ::makedev(1, 3)) != 0)
            GTEST_SKIP() << "root cannot make a device here";
        const uint32_t owner = c.byUser ? test::Unprivileged::userID : ::getuid();
        const uint32_t group = c.byUser ? test::Unprivileged::groupID : ::getgid();
        const HistoryRecord record{
            UUID::random(),
            Date(),
            "Uninstall",
            {TrashedItem{plugin.string(), trashed.string(), 4096, owner, group, false, std::nullopt}}};
        HistoryStore(f.context).upsert(record);

        const auto restore = [&] {
            const auto report = f.engine().restore(record, std::nullopt);
            std::string out = std::to_string(report.restored);
            for (const auto& failure : report.failures)
                out += "\n" + fs::path(failure.path).filename().string() + ": " + failure.message;
            return out;
        };
        std::string outcome;
        if (c.byUser) {
            giveAway(f.dir.path());
            giveAway(other.path());
            const auto result = test::Unprivileged::run(restore);
            MVNL_SKIP_OR_ASSERT_RAN(result);
            outcome = result.output;
        } else {
            outcome = restore();
        }
        EXPECT_EQ(outcome, c.failure.empty() ? "1" : "0\nSynth.vst3: " + c.failure);
        const fs::path whole = c.failure.empty() ? plugin : trashed;
        EXPECT_EQ(test::readFile(whole / "Contents/MacOS/Synth"), "code");
        EXPECT_TRUE(fs::is_fifo(whole / "Contents/pipe"));
        EXPECT_NE(present(plugin), present(trashed));
        EXPECT_EQ(namedLike(other.path(), UninstallEngine::kCopyPrefix), std::vector<std::string>{});
        EXPECT_EQ(namedLike(f.trashFolder(), UninstallEngine::kCopyPrefix), std::vector<std::string>{});
        EXPECT_TRUE(f.stagingIsEmpty());
    }
}
