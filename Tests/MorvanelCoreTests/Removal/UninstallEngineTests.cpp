/*
 * Runs the uninstall engine on real files below a temporary system root and home, then checks
 * where each item lies, what the report says and what the history holds. EngineFixture keeps the
 * Trash and the runner it shares with the engine, so a test can inject errors or replace a script
 * before the run and read the recorded calls after it. Items of another user go through a script
 * into a staging folder and from there to the Trash; the user's own items go straight to the Trash
 * and reach a script only when that is refused. Tests that need another user's items skip
 * themselves unless they run as root.
 */
#include "MorvanelCore/Platform/OsascriptRunner.h"
#include "MorvanelCore/Platform/SystemTrash.h"
#include "MorvanelCore/Removal/UninstallEngine.h"
#include "TestSupport/TestSupport.h"
#include "TestSupport/Unprivileged.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

using namespace morvanel;
namespace fs = std::filesystem;
using morvanel::test::present;

namespace {

/// The real Trash, with errors injected for chosen items.
class InjectingTrash : public TrashBackend {
public:
    // The folder goes to the real Trash behind this class, so whatever is not refused here truly
    // moves on disk.
    explicit InjectingTrash(std::string folder) : real_(std::move(folder)) {}

    // Passes through trashAs with the item as its own original, so injected errors and the call
    // list cover both ways in.
    std::string trash(const std::string& path) override { return trashAs(path, path, nullptr, nullptr); }
    std::string trashAs(const std::string& path, const std::string& originalPath, const Intent& intent,
                        const Mover& mover) override {
        // Recorded before the errors are looked at, so refused attempts are in the list too.
        calls.push_back(path);
        // The name must equal the item's last path component. A staged item keeps that name, so an
        // entry for "User.vst3" refuses it both in its place and in staging, unless onlyStaged is
        // set or a test clears the entry in between. The error carries the errno value, by which
        // the engine can tell EACCES from EIO.
        for (const auto& [name, error] : errors)
            if (fs::path(path).filename() == name && (!onlyStaged || path.find("/Staging/") != std::string::npos))
                throw std::system_error(error, std::generic_category(), "cannot move " + path);
        return real_.trashAs(path, originalPath, intent, mover);
    }

    std::map<std::string, int> errors; ///< item name → error number
    bool onlyStaged = false;           ///< inject only for items that come from the staging folder
    std::vector<std::string> calls;

private:
    // Private, so every move passes the injected errors first.
    SystemTrash real_;
};

/// The real `sh -s` runner, with each call's script kept and its behaviour replaceable.
class ScriptedRunner : public PrivilegedRunner {
public:
    /// What call `n` (from 0) does; the default runs the script.
    std::map<size_t, std::function<std::string(const std::string&)>> calls;
    // The position of a script here is the call number used as key in `calls`: scripts[1] belongs
    // to calls[1].
    std::vector<std::string> scripts;
    std::vector<std::string> prompts;

    // The script is stored before it is answered, so a call that throws still counts. After the
    // push the size is one more than the call's number, hence the subtraction.
    std::string run(const std::string& script, const std::string& prompt) override {
        scripts.push_back(script);
        prompts.push_back(prompt);
        const auto it = calls.find(scripts.size() - 1);
        return it != calls.end() ? it->second(script) : real(script);
    }
    // Static, so that a replacement behaviour can run the whole script, or a part of it, and then
    // alter the answer.
    static std::string real(const std::string& script) { return OsascriptRunner(false).run(script, ""); }
};

// Reports no signature as valid, so a result here cannot depend on signatures.
class NoSignatures : public SignatureChecker {
public:
    bool isValid(const std::string&) const override { return false; }
};

/// A fake machine: a system root and a home, items that need administrator rights (owned by someone else, which
/// the engine sees even when the tests run as root) and items the user owns.
struct EngineFixture {
    // Declared first because the initialisers of root and home read it.
    test::TempDir dir;
    std::string root = (dir / "root").string();
    std::string home = (dir / "home").string();
    // A placeholder until the constructor has created the two folders and can build the real
    // context.
    PathContext context{"", ""};
    // Kept under its concrete type so that tests reach `errors` and `calls`; the engine gets the
    // same object.
    std::shared_ptr<InjectingTrash> trash;
    std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>();

    EngineFixture() {
        fs::create_directories(root);
        fs::create_directories(home);
        context = PathContext(root, home);
        trash = std::make_shared<InjectingTrash>(trashFolder().string());
    }

    // Lies inside the home and so below `dir`, which lets whereIs find trashed items in the same
    // walk.
    fs::path trashFolder() const { return fs::path(home) / ".local/share/Trash"; }
    fs::path stagingFolder() const { return fs::path(context.appDataDirectory()) / "Staging"; }

    // Makes a new engine on each call, over the same context, Trash and runner. A second engine
    // therefore knows of an earlier run only through what lies on disk.
    UninstallEngine engine() { return UninstallEngine(context, trash, runner, std::make_shared<NoSignatures>()); }

    /// A plug-in bundle in the system's VST3 folder; `protectedItem` gives it to another user.
    std::string plugin(const std::string& name, bool protectedItem) {
        const fs::path path = fs::path(root) / "Library/Audio/Plug-Ins/VST3" / name;
        // The inner file holds the item's name, so the bundle has content and a size.
        test::writeFile(path / "Contents/x", name);
        if (protectedItem) {
            // Gives away the bundle and its Contents folder but not the file inside. This takes
            // root, so tests that pass true for `protectedItem` must check for root first.
            if (::lchown(path.c_str(), test::Unprivileged::userID, test::Unprivileged::groupID) != 0 ||
                ::lchown((path / "Contents").c_str(), test::Unprivileged::userID, test::Unprivileged::groupID) != 0)
                throw std::runtime_error("cannot give an item to another user");
        }
        return path.string();
    }

    /// Where an item lies now: "place", "staging", "trash", or "" (lost), or "twice".
    std::string whereIs(const std::string& original) const {
        // The search goes by the last path component alone, so names must be unique within a
        // fixture. The Trash's "A.vst3.trashinfo" does not count as "A.vst3", because the whole
        // name is compared.
        const std::string name = fs::path(original).filename().string();
        std::vector<std::string> found;
        std::error_code ec;
        // The error-code form ends the walk at a folder that cannot be read instead of throwing.
        for (fs::recursive_directory_iterator it(dir.path(), ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename() == name) found.push_back(it->path().string());
        if (found.size() > 1) return "twice";
        if (found.empty()) return "";
        if (found[0] == original) return "place";
        // Staged items lie some folders deep, so a prefix is compared, with a closing slash that
        // keeps out a sibling such as "Staging2". A trashed item must lie directly in "files".
        if (found[0].rfind(stagingFolder().string() + "/", 0) == 0) return "staging";
        if (fs::path(found[0]).parent_path() == trashFolder() / "files") return "trash";
        // An unexpected place is returned as its full path, which matches none of the expected
        // words and shows up in the failed check.
        return found[0];
    }

    // A staging folder that was never made, or has been removed, counts as empty.
    bool stagingIsEmpty() const { return !present(stagingFolder()) || fs::is_empty(stagingFolder()); }
};

// Keeps the record's order, so comparisons check the order as well as the content.
std::vector<std::string> originalPaths(const HistoryRecord& record) {
    std::vector<std::string> out;
    for (const auto& item : record.items) out.push_back(item.originalPath);
    return out;
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would end the helper and let the test go on. The do-while makes it a single statement.
#define MVNL_NEEDS_ROOT()                                                                                              \
    do {                                                                                                               \
        if (::geteuid() != 0) GTEST_SKIP() << "items of another user can only be made as root";                        \
    } while (false)

} // namespace

// Three protected items go through the first script. The user's own item is refused by the Trash,
// goes through a second script and then reaches the Trash from staging.
TEST(UninstallEngine, StagesProtectedItemsAndRetriesRefusedOnes) {
    MVNL_NEEDS_ROOT();
    EngineFixture f;
    const std::string a = f.plugin("A.vst3", true), b = f.plugin("B.vst3", true), c = f.plugin("C.vst3", true);
    const std::string user = f.plugin("User.vst3", false);
    f.trash->errors["User.vst3"] = EACCES;
    f.trash->onlyStaged = false;
    // Refused only where it stands: once staged, it goes.
    f.runner->calls[1] = [&](const std::string& script) {
        // Without this the staged copy would be refused as well, since the entry matches by name.
        f.trash->errors.clear();
        return ScriptedRunner::real(script);
    };

    auto engine = f.engine();
    // The items are given out of order on purpose: the record must list a, b, c, user whatever the
    // plan's order.
    const auto report = engine.execute(UninstallPlan("Acme", {user, c, a, b}));

    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(report.failures.empty()) << report.failures.front().message;
    ASSERT_TRUE(report.record);
    EXPECT_EQ(originalPaths(*report.record), (std::vector<std::string>{a, b, c, user}));
    ASSERT_EQ(f.runner->scripts.size(), 2u);
    // The first script numbers its items 0 to 2 in the folder batch0, so "stage 2 " must occur.
    // The second uses batch3 and has a single item, number 0, so "stage 1 " must not.
    EXPECT_NE(f.runner->scripts[0].find("/batch0'\n"), std::string::npos);
    EXPECT_NE(f.runner->scripts[0].find("stage 2 "), std::string::npos);
    EXPECT_NE(f.runner->scripts[1].find("/batch3'\n"), std::string::npos);
    EXPECT_EQ(f.runner->scripts[1].find("stage 1 "), std::string::npos);
    EXPECT_EQ(f.runner->prompts[0], "Morvanel needs to move plugin system files to the Trash.");
    for (const auto& item : report.record->items) {
        EXPECT_EQ(f.whereIs(item.originalPath), "trash") << item.originalPath;
        EXPECT_EQ(fs::path(item.trashPath).parent_path(), f.trashFolder() / "files");
        // The Trash's own record names the item's place, not the staging folder it went through.
        const fs::path info = f.trashFolder() / "info" / (fs::path(item.trashPath).filename().string() + ".trashinfo");
        EXPECT_NE(test::readFile(info).find("\nPath=" + SystemTrash::escapedPath(item.originalPath) + "\n"),
                  std::string::npos)
            << test::readFile(info);
        // The tests run as root here, so the item that was not given away belongs to user 0.
        EXPECT_EQ(item.ownerUID, item.originalPath == user ? 0u : test::Unprivileged::userID);
        EXPECT_GT(item.sizeBytes, 0);
    }
    EXPECT_TRUE(f.stagingIsEmpty());
    // The check above also accepts an empty staging folder; this one asks that the folder named
    // after the record's id is gone.
    EXPECT_FALSE(present(f.stagingFolder() / report.record->id.text()));
    // Compares whole records, so what was saved and read back must equal the reported record, and
    // there must be just one.
    EXPECT_EQ(HistoryStore(f.context).load(), std::vector<HistoryRecord>{*report.record});
}

// Needs no root, since no item belongs to another user.
TEST(UninstallEngine, AnEmptyPlanOrUserItemsAloneNeedNoScript) {
    EngineFixture f;
    auto engine = f.engine();
    // An empty plan gives a default report and leaves not even the application's data folder
    // behind.
    EXPECT_EQ(engine.execute(UninstallPlan("Nothing", {})), UninstallReport{});
    EXPECT_FALSE(present(f.context.appDataDirectory()));

    // This file is not created either, yet the expected message speaks of its location and not of
    // its absence.
    const std::string refused = f.root + "/usr/lib/libacme.so";
    const std::string vanished = f.root + "/Library/Audio/Plug-Ins/CLAP/Gone.clap";
    const std::string mine = f.plugin("Mine.vst3", false);
    const auto report = engine.execute(UninstallPlan("Mine", {mine, refused, vanished}));
    // The failures come in path order, not in the plan's: "/Library" sorts before "/usr" because
    // capital letters come first.
    EXPECT_EQ(report.failures, (std::vector<OperationFailure>{{vanished, "No longer exists"},
                                                              {refused, "Outside the allowed locations"}}));
    ASSERT_TRUE(report.record);
    EXPECT_EQ(originalPaths(*report.record), std::vector<std::string>{mine});
    EXPECT_TRUE(f.runner->scripts.empty());
    EXPECT_FALSE(present(f.stagingFolder()));
}

// The two halves differ in when the prompt is cancelled. At the first prompt nothing has moved
// yet, so the cancellation leaves execute as an exception. At the second an item is already in the
// Trash, so execute must return a report with its record.
TEST(UninstallEngine, ACancelledPromptMovesNothingOfItsItems) {
    MVNL_NEEDS_ROOT();
    {
        EngineFixture f;
        const std::string a = f.plugin("A.vst3", true), user = f.plugin("User.vst3", false);
        f.runner->calls[0] = [](const std::string&) -> std::string { throw PrivilegedError::cancelled(); };
        auto engine = f.engine();
        // Caught by hand instead of with a gtest macro, so that the kind of error can be checked
        // too.
        try {
            engine.execute(UninstallPlan("Acme", {a, user}));
            ADD_FAILURE() << "the cancelled prompt did not end the removal";
        } catch (const PrivilegedError& error) {
            EXPECT_TRUE(error.isCancelled());
        }
        EXPECT_EQ(f.whereIs(a), "place");
        EXPECT_EQ(f.whereIs(user), "place");
        EXPECT_TRUE(HistoryStore(f.context).load().empty());
        EXPECT_TRUE(f.stagingIsEmpty());
    }
    {
        EngineFixture f;
        const std::string a = f.plugin("A.vst3", true), user = f.plugin("User.vst3", false);
        // EPERM must lead to the administrator step in the same way as EACCES does in the other
        // tests.
        f.trash->errors["User.vst3"] = EPERM;
        // Call 0 is the script for the protected item and runs normally; call 1 is the retry for
        // the refused one.
        f.runner->calls[1] = [](const std::string&) -> std::string { throw PrivilegedError::cancelled(); };
        auto engine = f.engine();
        const auto report = engine.execute(UninstallPlan("Acme", {a, user}));
        EXPECT_EQ(report.failures, (std::vector<OperationFailure>{{user, "Administrator password required"}}));
        ASSERT_TRUE(report.record);
        EXPECT_EQ(originalPaths(*report.record), std::vector<std::string>{a});
        EXPECT_EQ(f.whereIs(a), "trash");
        EXPECT_EQ(f.whereIs(user), "place");
        EXPECT_TRUE(f.stagingIsEmpty());
    }
}

// Six items fail in six ways and the history adds a seventh failure. The digits in the names fix
// the path order, so the expected positions follow from the kind of failure and not from chance.
TEST(UninstallEngine, ReportsEveryKindOfFailureInOrder) {
    MVNL_NEEDS_ROOT();
    EngineFixture f;
    const std::string refused = f.root + "/Library/Application Support";
    const std::string vanished = f.root + "/Library/Audio/Plug-Ins/VST3/0-Gone.vst3";
    const std::string leftIn = f.plugin("1-LeftIn.vst3", true);
    const std::string failsInScript = f.plugin("2-FailsInScript.vst3", true);
    const std::string trashFails = f.plugin("3-TrashFails.vst3", false);
    const std::string needsPassword = f.plugin("4-NeedsPassword.vst3", false);
    // EIO is no question of rights, so that item gets no administrator step and fails at once,
    // while EACCES sends its item to the second script. The first entry strikes an item that the
    // script has already staged.
    f.trash->errors = {{"1-LeftIn.vst3", EIO}, {"3-TrashFails.vst3", EIO}, {"4-NeedsPassword.vst3", EACCES}};
    f.runner->calls[0] = [&](const std::string& script) {
        // Happens after the engine has checked the item and before the script runs, so the script
        // itself must report the loss.
        fs::rename(failsInScript, f.dir / "elsewhere.vst3"); // gone from under the script
        return ScriptedRunner::real(script);
    };
    f.runner->calls[1] = [](const std::string&) -> std::string { throw PrivilegedError::failed("no agent"); };
    // A history that cannot be written: its place and the place for a damaged one are taken by folders.
    fs::create_directories(fs::path(f.context.appDataDirectory()) / "history.json/x");
    // Both folders hold something because a folder can be renamed onto an empty folder, but not
    // onto one with content.
    fs::create_directories(fs::path(f.context.appDataDirectory()) / "history.json.damaged/x");

    auto engine = f.engine();
    const auto report =
        engine.execute(UninstallPlan("Acme", {needsPassword, trashFails, failsInScript, leftIn, vanished, refused}));

    // Fatal, because the checks below index the list up to 6.
    ASSERT_EQ(report.failures.size(), 7u);
    EXPECT_EQ(report.failures[0], (OperationFailure{refused, "System folder"}));
    EXPECT_EQ(report.failures[1], (OperationFailure{vanished, "No longer exists"}));
    EXPECT_EQ(report.failures[2].path, failsInScript);
    EXPECT_NE(report.failures[2].message.find("cannot stat"), std::string::npos) << report.failures[2].message;
    EXPECT_EQ(report.failures[3].path, trashFails);
    EXPECT_NE(report.failures[3].message.find("Input/output error"), std::string::npos);
    // The runner failed with "no agent", yet the expected message is the same as for a cancelled
    // prompt.
    EXPECT_EQ(report.failures[4], (OperationFailure{needsPassword, "Administrator password required"}));
    // The record is asserted further down, so it may be missing here; the empty text then lets the
    // remaining checks report instead of crashing.
    const std::string stagedPlace = report.record ? report.record->items.at(0).trashPath : "";
    EXPECT_EQ(report.failures[5].path, leftIn);
    // rfind with position 0 can match only at the start, so it serves as a "starts with" test.
    EXPECT_EQ(report.failures[5].message.rfind("Left in " + stagedPlace + ": ", 0), 0u) << report.failures[5].message;
    EXPECT_EQ(report.failures[6].path, "History");
    EXPECT_EQ(report.failures[6].message.rfind("Automatic restore unavailable: ", 0), 0u);

    // The item left in the staging folder is recorded there, with its folders; nothing else moved.
    ASSERT_TRUE(report.record);
    // The report must carry the record even though it could not be saved, for it tells where the
    // staged item lies.
    EXPECT_EQ(originalPaths(*report.record), std::vector<std::string>{leftIn});
    EXPECT_EQ(f.whereIs(leftIn), "staging");
    EXPECT_TRUE(present(stagedPlace));
    EXPECT_EQ(f.whereIs(trashFails), "place");
    EXPECT_EQ(f.whereIs(needsPassword), "place");
}

// An error or a useless answer from the runner does not show that nothing moved. The expected
// results here follow where the items really lie after the script.
TEST(UninstallEngine, ItemsMovedByAScriptThatFailedAreTrashedAndRecorded) {
    MVNL_NEEDS_ROOT();
    // The script runs only its first two items, then the runner fails.
    {
        EngineFixture f;
        const std::string a = f.plugin("A.vst3", true), b = f.plugin("B.vst3", true), c = f.plugin("C.vst3", true);
        f.runner->calls[0] = [](const std::string& script) -> std::string {
            // Cutting the text before "stage 2 " leaves the stages 0 and 1, so a and b move and c
            // stays in its place. Only c is then expected as a failure, with the runner's own
            // message.
            ScriptedRunner::real(script.substr(0, script.find("stage 2 ")));
            throw PrivilegedError::failed("the script was stopped");
        };
        auto engine = f.engine();
        const auto report = engine.execute(UninstallPlan("Acme", {a, b, c}));
        EXPECT_EQ(report.failures, (std::vector<OperationFailure>{{c, "the script was stopped"}}));
        ASSERT_TRUE(report.record);
        EXPECT_EQ(originalPaths(*report.record), (std::vector<std::string>{a, b}));
        EXPECT_EQ(f.whereIs(a), "trash");
        EXPECT_EQ(f.whereIs(c), "place");
        EXPECT_TRUE(f.stagingIsEmpty());
        EXPECT_EQ(HistoryStore(f.context).load().size(), 1u);
    }
    // Every item moved, but the answers were lost (first script) or the runner failed afterwards (second script).
    {
        EngineFixture f;
        const std::string a = f.plugin("A.vst3", true), b = f.plugin("B.vst3", true);
        const std::string user = f.plugin("User.vst3", false);
        f.trash->errors["User.vst3"] = EACCES;
        f.trash->onlyStaged = false;
        f.runner->calls[0] = [](const std::string& script) {
            ScriptedRunner::real(script);
            // The items have moved, but this answer says nothing usable about them.
            return std::string("garbled\n");
        };
        f.runner->calls[1] = [&](const std::string& script) -> std::string {
            // Cleared before the script runs, so that the user's item is accepted once it is
            // staged.
            f.trash->errors.clear();
            ScriptedRunner::real(script);
            throw PrivilegedError::failed("lost the connection");
        };
        auto engine = f.engine();
        const auto report = engine.execute(UninstallPlan("Acme", {a, b, user}));
        EXPECT_TRUE(report.failures.empty()) << report.failures.front().message;
        ASSERT_TRUE(report.record);
        EXPECT_EQ(originalPaths(*report.record), (std::vector<std::string>{a, b, user}));
        for (const auto& path : {a, b, user}) EXPECT_EQ(f.whereIs(path), "trash") << path;
    }
}

// Each round takes a new fixture, kills a run in a child process at one step, and lets a second
// run in this process clean up. After the kill an item may lie in its place, in staging or in the
// Trash, but may not be lost or doubled.
TEST(UninstallEngine, ARemovalKilledAtAnyStepIsRecoveredByTheNextRun) {
    const bool asRoot = ::geteuid() == 0;
    using Step = UninstallEngine::Step;
    // Without root there can be no protected items, so the staging step is left out as well.
    const int userItems = 2, protectedItems = asRoot ? 3 : 0;
    // Every step a whole run reports, by its occurrence: the process is killed right after reporting it.
    std::vector<std::pair<Step, int>> stops = {{Step::checked, 1}};
    if (asRoot) stops.push_back({Step::staged, 1});
    // One stop for each trashed item. As root that makes 1 + 1 + 5 + 1 = 8 stops in all, otherwise
    // 1 + 2 + 1 = 4.
    for (int n = 1; n <= userItems + protectedItems; ++n) stops.push_back({Step::trashed, n});
    stops.push_back({Step::recording, 1});
    for (const auto& [stop, occurrence] : stops) {
        const std::string at =
            "killed after step " + std::to_string(static_cast<int>(stop)) + " #" + std::to_string(occurrence);
        EngineFixture f;
        std::vector<std::string> items;
        for (int i = 1; i <= userItems; ++i) items.push_back(f.plugin("U" + std::to_string(i) + ".vst3", false));
        for (int i = 1; i <= protectedItems; ++i) items.push_back(f.plugin("P" + std::to_string(i) + ".vst3", true));
        // The child takes the kill in place of the test process, and only its changes on disk
        // outlive it. The explicit captures are there because C++17 lambdas cannot capture
        // structured bindings.
        const auto child = test::Unprivileged::runInChild([&, stop = stop, occurrence = occurrence] {
            auto engine = f.engine();
            int seen = 0;
            engine.onStep = [&](Step step) {
                // The counter goes up only for the chosen step, since && stops at the first false
                // operand. SIGKILL cannot be caught, so no destructor or handler of the engine
                // gets to tidy up.
                if (step == stop && ++seen == occurrence) ::raise(SIGKILL);
            };
            engine.execute(UninstallPlan("Acme", items));
            return std::string("finished");
        });
        // A child that finishes means the step was not reported that many times, so the round
        // would have tested nothing.
        ASSERT_FALSE(child.finished()) << at;
        int inStaging = 0;
        for (const auto& item : items) {
            const std::string where = f.whereIs(item);
            EXPECT_TRUE(where == "place" || where == "staging" || where == "trash")
                << item << " is " << (where.empty() ? "lost" : where) << ", " << at;
            inStaging += where == "staging";
        }

        // The same uninstall again recovers first what the killed run left, and says so; then every item is in the
        // Trash with a record, and its Trash entry names its own place.
        auto engine = f.engine();
        const auto again = engine.execute(UninstallPlan("Acme", items));
        const auto notes = std::count_if(again.failures.begin(), again.failures.end(), [](const OperationFailure& x) {
            return x.message.rfind("Left by an interrupted operation", 0) == 0;
        });
        // A lower bound: each item found in staging needs a note, and further notes are accepted.
        EXPECT_GE(notes, inStaging) << at;
        std::map<std::string, std::string> recorded;
        // The recovery and the new run may leave separate records, so the items of the whole
        // history are gathered by original path.
        for (const auto& record : HistoryStore(f.context).load())
            for (const auto& item : record.items)
                if (!item.restored) recorded[item.originalPath] = item.trashPath;
        for (const auto& item : items) {
            EXPECT_EQ(f.whereIs(item), "trash") << item << ", " << at;
            ASSERT_TRUE(recorded.count(item)) << item << " has no record, " << at;
            // Looks at the file inside, so a record that points to an empty or partial bundle does
            // not pass.
            EXPECT_TRUE(present(fs::path(recorded[item]) / "Contents/x")) << item << ", " << at;
            const fs::path info =
                f.trashFolder() / "info" / (fs::path(recorded[item]).filename().string() + ".trashinfo");
            EXPECT_NE(test::readFile(info).find("\nPath=" + SystemTrash::escapedPath(item) + "\n"), std::string::npos)
                << item << ", " << at;
        }
        EXPECT_FALSE(present(f.stagingFolder())) << at;
    }
}

// A rename cannot cross file systems, so for an item on another one both the staging folder and
// the Trash must lie on that file system and not in the home.
TEST(UninstallEngine, StagesOnTheItemsOwnFileSystem) {
    MVNL_NEEDS_ROOT();
    // A system root on a second file system (the shared memory folder usually is one), the home on the first.
    test::TempDir home;
    struct stat shm {
    }, tmp{};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(home.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "no second file system";
    // The place the freedesktop.org Trash specification gives to a user's Trash at the top of a
    // mounted file system.
    const fs::path topTrash = "/dev/shm/.Trash-" + std::to_string(::getuid());
    // Remembered for the end of the test, which may remove this folder only if it was not there
    // before.
    const bool hadTrash = present(topTrash);
    // An array and not a pointer to the literal, because mkdtemp writes the final name over the X
    // characters.
    char name[] = "/dev/shm/mvnl-root-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const fs::path root = name;
    const fs::path item = root / "Library/Audio/Plug-Ins/VST3/Far.vst3";
    test::writeFile(item / "Contents/x", "far");
    ASSERT_EQ(::lchown(item.c_str(), test::Unprivileged::userID, test::Unprivileged::groupID), 0);

    const PathContext context(root.string(), home.path().string());
    auto runner = std::make_shared<ScriptedRunner>();
    // This Trash has its folder in the home, so finding the item in topTrash shows that the file
    // system decided the place.
    UninstallEngine engine(context, std::make_shared<SystemTrash>((home / "Trash").string()), runner,
                           std::make_shared<NoSignatures>());
    const auto report = engine.execute(UninstallPlan("Far", {item.string()}));

    EXPECT_TRUE(report.failures.empty()) << report.failures.front().message;
    ASSERT_TRUE(report.record);
    const std::string trashed = report.record->items.at(0).trashPath;
    EXPECT_EQ(fs::path(trashed).parent_path(), topTrash / "files");
    EXPECT_EQ(test::readFile(fs::path(trashed) / "Contents/x"), "far");
    ASSERT_EQ(runner->scripts.size(), 1u);
    EXPECT_NE(runner->scripts[0].find("STAGE='" + topTrash.string() + "/Morvanel Staging/"), std::string::npos);
    EXPECT_FALSE(present(topTrash / "Morvanel Staging")); // emptied and removed

    // No temporary-folder object covers /dev/shm, so the test removes its traces by hand. The
    // error code keeps a failed removal from throwing.
    std::error_code ec;
    fs::remove_all(trashed, ec);
    fs::remove(topTrash / "info" / (fs::path(trashed).filename().string() + ".trashinfo"), ec);
    fs::remove_all(root, ec);
    if (!hadTrash) fs::remove_all(topTrash, ec);
}

TEST(UninstallEngine, TheTrashsRealRefusalGoesToTheAdministratorStep) {
    MVNL_NEEDS_ROOT();
    // The user's own item, in a folder the user may write, while the Trash may not be written: the real Trash
    // refuses with EACCES and the item goes to the administrator step, which is cancelled here.
    EngineFixture f;
    const auto nobody = test::Unprivileged::userID;
    const fs::path folder = fs::path(f.root) / "Library/Application Support/Acme";
    test::writeFile(folder / "settings.plist", "x");
    // Created while still root, so these folders do not belong to the user who runs the engine
    // below.
    fs::create_directories(f.context.appDataDirectory());
    fs::create_directories(f.trashFolder() / "files");
    fs::create_directories(f.trashFolder() / "info");
    test::Unprivileged::openToEveryone(f.dir.path());
    for (const fs::path& p :
         {fs::path(f.root), fs::path(f.root) / "Library", fs::path(f.root) / "Library/Application Support",
          fs::path(f.home), fs::path(f.home) / "Library", fs::path(f.home) / "Library/Application Support",
          fs::path(f.home) / ".local", fs::path(f.home) / ".local/share", f.trashFolder()})
        fs::permissions(p, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    // The engine runs as the other user and has to write its own data here; only the Trash is
    // meant to refuse.
    fs::permissions(f.context.appDataDirectory(), fs::perms::all);
    // Moving an item out takes write access to its folder, so the folder is handed over along with
    // the file.
    ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chown((folder / "settings.plist").c_str(), nobody, nobody), 0);

    f.runner->calls[0] = [](const std::string&) -> std::string { throw PrivilegedError::cancelled(); };
    const std::string item = (folder / "settings.plist").string();
    // The result comes back as text, so the record, the failures and the number of scripts are put
    // into one string while still inside the call.
    const auto result = test::Unprivileged::run([&] {
        auto engine = f.engine();
        const auto report = engine.execute(UninstallPlan("Acme", {item}));
        std::string out = report.record ? "record;" : "";
        for (const auto& failure : report.failures) out += failure.path + ": " + failure.message + ";";
        out += std::to_string(f.runner->scripts.size()) + " script";
        return out;
    });
    MVNL_SKIP_OR_ASSERT_RAN(result);
    EXPECT_EQ(result.output, item + ": Administrator password required;1 script");
    EXPECT_EQ(f.whereIs(item), "place");
    // The refused attempt must leave no entry behind that names an item which never arrived.
    EXPECT_TRUE(fs::is_empty(f.trashFolder() / "info"));
}

// First the bytes come in through a plan, then through a stored record given to restore. Both must
// be refused with the whole path, NUL included, in the report.
TEST(UninstallEngine, APathHoldingANulByteIsRefusedWhereverItComesFrom) {
    using namespace std::string_literals;
    EngineFixture f;
    // Every system call acts on the text before the NUL byte: the shared Components folder, and a VST3 folder
    // with a plug-in in it.
    const fs::path components = fs::path(f.root) / "Library/Audio/Plug-Ins/Components";
    fs::create_directories(components);
    const std::string synth = f.plugin("Synth.vst3", false);
    // The s suffix keeps the text's full length; as a plain C string it would end at the NUL and
    // add nothing. A system call given the result sees just ".../Components".
    const std::string throughComponents = components.string() + "\0/x"s;
    const std::string throughVST3 = fs::path(synth).parent_path().string() + "\0/x"s;
    auto engine = f.engine();
    const auto report = engine.execute(UninstallPlan("Acme", {throughComponents, throughVST3}));
    EXPECT_FALSE(report.record);
    EXPECT_EQ(report.failures,
              (std::vector<OperationFailure>{{throughComponents, "Invalid path"}, {throughVST3, "Invalid path"}}));
    EXPECT_TRUE(fs::is_directory(components));
    EXPECT_EQ(f.whereIs(synth), "place");
    EXPECT_FALSE(present(f.trashFolder() / "files"));

    // The same from the history file, which can carry the byte as \u0000: a record whose item would come back as
    // the home's VST3 folder itself.
    const fs::path homeVST3 = fs::path(f.home) / "Library/Audio/Plug-Ins/VST3";
    const fs::path trashed = f.trashFolder() / "files/Evil.vst3";
    test::writeFile(trashed / "Contents/x", "x");
    // Built by hand with the item's content already in the Trash, so that the path is the one
    // thing that can stop the restore.
    HistoryRecord record{UUID::random(), Date(), "Acme", {}};
    record.items.push_back({homeVST3.string() + "\0/Evil.vst3"s, trashed.string(), 4096, uint32_t(::getuid()),
                            uint32_t(::getgid()), false, std::nullopt});
    const HistoryStore history(f.context);
    history.save({record});
    EXPECT_NE(test::readFile(history.file).find("VST3\\u0000"), std::string::npos);
    // Read back instead of reusing `record`, so that the byte takes the way through the file's
    // parser.
    const auto stored = history.load();
    ASSERT_EQ(stored.size(), 1u);
    const auto restored = f.engine().restore(stored[0], std::nullopt);
    EXPECT_EQ(restored.restored, 0);
    EXPECT_EQ(restored.failures, (std::vector<OperationFailure>{{stored[0].items[0].originalPath, "Invalid path"}}));
    // The folder has not existed at any point in this test, so its presence would mean that the
    // item was moved onto it.
    EXPECT_FALSE(present(homeVST3));
    EXPECT_TRUE(present(trashed / "Contents/x"));
}
