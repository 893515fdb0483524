/*
 * Builds a throwaway machine for the removal engine's tests, runs the engine on it and checks that
 * no plug-in gets lost. The constructor lays out the home, Trash and plug-ins' folders, and
 * `plugin` adds bundles and remembers their bytes and owners. Operations go through `run`, which
 * calls the engine by way of `asUser`, usually in a child process, and packs the outcome and the
 * scripts it ran into one string, since nothing else the child changes in memory reaches the test.
 * `ScriptRunner` stands for the password prompt, and `killedAt` and `killedBefore` alter a script
 * so that it dies at a chosen step. `settled` then recovers, restores from History and compares
 * the folders with what `plugin` remembered.
 */
#include "TestSupport/RemovalWorld.h"

#include "MorvanelCore/Platform/OsascriptRunner.h"
#include "MorvanelCore/Platform/SystemTrash.h"
#include "MorvanelCore/Removal/HistoryStore.h"
#include "TestSupport/MachOFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvanel::test {
namespace fs = std::filesystem;

namespace {

/// The engine's user when the test runs as root: a user id no account has.
constexpr uid_t kEngineUser = 43210;
constexpr gid_t kEngineGroup = 43210;

/// A mount namespace of this process's own, in which the file systems a test mounts are seen by it and its children
/// only, and vanish with it; false when this process may not make one (it is not root).
bool privateMounts() {
    // Tried once per process, and the answer, failure included, is kept for later worlds. A new
    // namespace starts with mounts that may still pass changes on to the one it was copied from,
    // so the second call makes the whole tree private before a test mounts anything.
    static const bool made = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
                             ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return made;
}

// What a child running a script as root answers: its output, or the runner's error.
constexpr char kOutput = 'O';
constexpr char kCancelled = 'C';
constexpr char kFailed = 'F';

} // namespace

// An exception cannot cross from one process to another, so the child puts one tag character
// before its text and the parent turns the tag back into a return value or a `PrivilegedError`.
std::string ScriptRunner::real(const std::string& script) {
    if (::geteuid() == 0) return OsascriptRunner(false).run(script, "");
    // The engine's user: the script runs as root in a child that takes back the saved root rights.
    const auto child = Unprivileged::runAsRoot([&] {
        try {
            return kOutput + OsascriptRunner(false).run(script, "");
        } catch (const PrivilegedError& error) {
            return std::string(1, error.isCancelled() ? kCancelled : kFailed) + error.message();
        }
    });
    if (!child.finished()) throw PrivilegedError::failed("the administrator script did not run: " + child.detail);
    const std::string& answer = child.output;
    // A script that printed nothing still answers "O", so an empty answer is never a script's
    // silent success.
    if (answer.empty()) throw PrivilegedError::failed("the administrator script gave no answer");
    if (answer.front() == kCancelled) throw PrivilegedError::cancelled();
    if (answer.front() == kFailed) throw PrivilegedError::failed(answer.substr(1));
    return answer.substr(1);
}

// The script and prompt are noted before anything runs, so a call that throws is recorded too, and
// `scripts.size() - 1` is this call's number, counted from 0.
std::string ScriptRunner::run(const std::string& script, const std::string& prompt) {
    scripts.push_back(script);
    prompts.push_back(prompt);
    // The number runs on across operations made through `RemovalWorld::run`, which brings the
    // children's scripts back: if the first uninstall ran one script, the next operation's first
    // script is call 1.
    const auto it = calls.find(scripts.size() - 1);
    return it != calls.end() ? it->second(script) : real(script);
}

// Works on the script's text: the body runs from the line `function() {` to the first following
// line that is just "}", both without indentation. Nullopt also means that the function was not
// found in that form.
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
    // The closing "}" belongs to the loop because it counts as the last step: a kill before it
    // falls after the function's work is done and before it returns.
    for (auto line = head + 1; line <= tail; ++line) {
        // On a blank line `find_first_not_of` gives npos, which the `min` turns into the line's
        // length, so the text is empty and `substr` does not throw.
        const std::string text = line->substr(std::min(line->find_first_not_of(' '), line->size()));
        const bool isStep = line == tail || text.rfind("if ", 0) == 0 || text.find("\"OK $1\"") != std::string::npos;
        // The counter moves on step lines only, as the left side is tested first. With `point` 1,
        // the first step compares 0 and goes on, the second compares 1 and gets the kill.
        if (!isStep || step++ != point) continue;
        // For other items the test succeeds and the shell goes on; for `item` it fails and the
        // shell kills itself. The insertion invalidates `line`, `head` and `tail`, so the function
        // must return without using them again.
        lines.insert(line, "[ \"$1\" != " + std::to_string(item) + " ] || kill -KILL $$");
        std::string out;
        for (const auto& l : lines) out += l + "\n";
        return out;
    }
    return std::nullopt;
}

// Tries the points one after another and looks at the line that follows the inserted kill, which
// is the step itself. It throws when the points run out, so a test whose script text has changed
// fails loudly instead of killing nothing.
std::string killedBefore(const std::string& script, const std::string& function, int item, const std::string& text) {
    constexpr std::string_view kKill = "kill -KILL $$\n";
    for (int point = 0;; ++point) {
        const auto cut = killedAt(script, function, item, point);
        if (!cut) throw std::runtime_error("no step of " + function + " holds " + text);
        const size_t next = cut->find(kKill) + kKill.size();
        if (cut->substr(next, cut->find('\n', next) - next).find(text) != std::string::npos) return *cut;
    }
}

uid_t RemovalWorld::engineUser() {
    return ::geteuid() == 0 ? kEngineUser : ::getuid();
}

gid_t RemovalWorld::engineGroup() {
    return ::geteuid() == 0 ? kEngineGroup : ::getgid();
}

bool RemovalWorld::canHoldOthersItems() {
    return ::geteuid() == 0;
}

// Does nothing without root rights, so callers need not ask first. Links are changed themselves,
// not their targets, and the walk does not enter linked folders, so nothing outside `path` changes
// owner.
void RemovalWorld::giveTo(const fs::path& path, uid_t uid, gid_t gid) {
    if (::geteuid() != 0) return;
    EXPECT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(path))) return;
    for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        EXPECT_EQ(::lchown(it->path().c_str(), uid, gid), 0) << it->path();
}

// False without a test failure means that this process may not mount, and the world then goes on
// with plain folders. A mount refused to root does fail the test. Successful mounts are noted in
// order for the destructor.
bool RemovalWorld::mountOwn(const fs::path& folder, const char* type, const std::string& options,
                            const fs::path& source, unsigned long flags) {
    if (!privateMounts()) return false;
    const std::string from = source.empty() ? std::string(type) : source.string();
    if (::mount(from.c_str(), folder.c_str(), type, flags, options.empty() ? nullptr : options.c_str()) != 0) {
        ADD_FAILURE() << "cannot mount a file system at " << folder << ": " << std::strerror(errno);
        return false;
    }
    mounts_.push_back(folder);
    return true;
}

RemovalWorld::RemovalWorld() : RemovalWorld(Options{}) {}

RemovalWorld::RemovalWorld(Options options)
    : user_(options.asTestUser ? ::getuid() : engineUser()), group_(options.asTestUser ? ::getgid() : engineGroup()),
      inProcess_(options.asTestUser) {
    // The mount has to come before any folder is made in the world, because it would cover what
    // already lies there.
    if (options.inMemory) mountOwn(dir.path(), "tmpfs", "size=64m,mode=0755");
    Unprivileged::openToEveryone(dir.path());
    fs::create_directories(root);
    fs::create_directories(home);
    context = PathContext(root, home);
    trash = std::make_shared<SystemTrash>(trashFolder().string());
    // The home and everything the engine keeps there are the user's.
    fs::create_directories(trashFolder());
    fs::create_directories(context.appDataDirectory());
    giveTo(home, user(), group());

    // Made and, if wanted, mounted over before the system and user folders, which must lie on the
    // mounted file system and not hidden under it.
    fs::create_directories(pluginsFolder());
    if (options.ownFileSystem > 0 &&
        mountOwn(pluginsFolder(), "tmpfs", "size=" + std::to_string(options.ownFileSystem) + ",mode=0755"))
        mountPoint = pluginsFolder();
    if (options.bindMount) {
        // A folder of the home's file system, seen at the plug-ins' place through a second mount of it.
        bindSource_ = dir / "bound";
        fs::create_directories(bindSource_);
        if (mountOwn(pluginsFolder(), "none", "", bindSource_, MS_BIND)) mountPoint = pluginsFolder();
    }
    fs::create_directories(systemFolder());
    fs::create_directories(userFolder());
    // The top of the plug-ins' file system is the user's, unless the world wants it root's.
    if (!options.rootOwnedTop) giveTo(pluginsFolder(), user(), group());
    // The line above, when it runs, gives everything below the plug-ins' folder to the user, so
    // the system folder is taken back for root afterwards. Swapping the two would leave it the
    // user's.
    if (::geteuid() == 0) ::lchown(systemFolder().c_str(), 0, 0);
    giveTo(userFolder(), user(), group());
}

RemovalWorld::~RemovalWorld() {
    // Last mounted, first detached, since the plug-ins' mount may lie inside the one that holds
    // the whole world. The lazy detach works even while something is still open there. This runs
    // before the members, `dir` among them, are destroyed.
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
}

// In the test's own process the time limit does not apply, and a thrown `std::exception` becomes
// `detail`, so callers check `finished()` the same way in both cases.
ChildResult RemovalWorld::asUser(const std::function<std::string()>& work, std::chrono::seconds timeLimit) const {
    if (!inProcess_) return Unprivileged::runAsUser(user(), group(), work, timeLimit);
    ChildResult result;
    try {
        result.output = work();
        result.status = ChildResult::Status::finished;
    } catch (const std::exception& error) {
        result.detail = std::string("the check threw: ") + error.what();
    }
    return result;
}

namespace {

// Fields and records of an outcome sent back from the child: no path holds these control characters.
constexpr char kField = '\x1f';
constexpr char kRecord = '\x1e';

// Empty parts are kept: n separators give n + 1 parts, and an empty text gives one empty part.
// `run` relies on this, because a missing record is an empty field that must hold its position.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    out.push_back(text.substr(start));
    return out;
}

} // namespace

RemovalWorld::Outcome RemovalWorld::run(const std::function<Outcome(UninstallEngine&)>& operation,
                                        const std::function<void(UninstallEngine&)>& prepare) {
    // Only scripts from this index on belong to the operation; the earlier ones are already in the
    // test's lists.
    const size_t scriptsBefore = runner->scripts.size();
    const auto child = asUser([&] {
        // The kind of ending, the record, the count, the failures, then the scripts the runner ran.
        std::string answer;
        try {
            auto engine = this->engine();
            if (prepare) prepare(engine);
            const Outcome outcome = operation(engine);
            // One failure and no record give the fields "ok", "", "0", path, message. Failures
            // start at field 3 and come in pairs.
            answer = std::string("ok") + kField + (outcome.record ? outcome.record->text() : "") + kField +
                     std::to_string(outcome.restored);
            for (const auto& failure : outcome.failures) answer += kField + failure.path + kField + failure.message;
        } catch (const PrivilegedError& error) {
            answer = (error.isCancelled() ? std::string("cancelled") : "failed") + kField + error.message();
        } catch (const std::exception& error) {
            answer = std::string("error") + kField + error.what();
        }
        // Added after an error as well, so that a test can look at the script of an operation that
        // was cancelled or failed.
        for (size_t k = scriptsBefore; k < runner->scripts.size(); ++k)
            answer += kRecord + runner->prompts[k] + kField + runner->scripts[k];
        return answer;
    });
    if (!child.finished()) throw std::runtime_error("the operation did not finish: " + child.detail);
    auto parts = split(child.output, kRecord);
    // A child process filled its own copy of the runner, so the calls are added here, before an
    // error is thrown again. In the test's own process the runner already holds them, and adding
    // them would double them.
    if (!inProcess_)
        for (size_t k = 1; k < parts.size(); ++k) {
            const auto call = split(parts[k], kField);
            runner->prompts.push_back(call.at(0));
            runner->scripts.push_back(call.size() > 1 ? call[1] : "");
        }
    const auto fields = split(parts.at(0), kField);
    if (fields.at(0) == "cancelled") throw PrivilegedError::cancelled();
    if (fields.at(0) == "failed") throw PrivilegedError::failed(fields.at(1));
    if (fields.at(0) == "error") throw std::runtime_error(fields.at(1));
    Outcome outcome;
    if (!fields.at(1).empty()) outcome.record = UUID::parse(fields[1]);
    outcome.restored = std::stoll(fields.at(2));
    // With five fields the loop takes 3 and 4 as one failure and stops at 5; with three it adds
    // none.
    for (size_t f = 3; f + 1 < fields.size(); f += 2) outcome.failures.push_back({fields[f], fields[f + 1]});
    return outcome;
}

// Only the record's id travels back from the child; the record itself is then read from the
// history on disk, so the test sees what was really stored.
UninstallReport RemovalWorld::execute(const UninstallPlan& plan, const std::function<void(UninstallEngine&)>& prepare) {
    const auto outcome = run(
        [&](UninstallEngine& engine) {
            const auto report = engine.execute(plan);
            return Outcome{report.record ? std::optional<UUID>(report.record->id) : std::nullopt, 0, report.failures};
        },
        prepare);
    return {recordNamed(outcome.record), outcome.failures};
}

UninstallReport RemovalWorld::reduce(const std::string& title, const std::vector<std::string>& paths,
                                     const std::function<void(UninstallEngine&)>& prepare) {
    const auto outcome = run(
        [&](UninstallEngine& engine) {
            const auto report = engine.reduce(title, paths, nullptr);
            return Outcome{report.record ? std::optional<UUID>(report.record->id) : std::nullopt, 0, report.failures};
        },
        prepare);
    return {recordNamed(outcome.record), outcome.failures};
}

// Brings back the count and the failures only. `record` is the caller's copy and does not change;
// load the history again to see its new state.
RestoreReport RemovalWorld::restore(const HistoryRecord& record, const std::optional<std::set<std::string>>& only,
                                    const std::function<void(UninstallEngine&)>& prepare) {
    const auto outcome = run(
        [&](UninstallEngine& engine) {
            const auto report = engine.restore(record, only);
            return Outcome{std::nullopt, report.restored, report.failures};
        },
        prepare);
    return {outcome.restored, outcome.failures};
}

std::vector<OperationFailure> RemovalWorld::recover() {
    return run(
               [&](UninstallEngine& engine) {
                   Outcome outcome;
                   engine.recoverStaging("", outcome.failures);
                   return outcome;
               },
               nullptr)
        .failures;
}

// No id gives no record, while an id the history does not hold gives a bare record with that id.
std::optional<HistoryRecord> RemovalWorld::recordNamed(const std::optional<UUID>& id) const {
    if (!id) return std::nullopt;
    for (const auto& record : HistoryStore(context).load())
        if (record.id == *id) return record;
    // Written by the operation, though the history could not keep it: the report still names what moved.
    return HistoryRecord{*id, Date(), "", {}};
}

UninstallEngine RemovalWorld::engine() const {
    return UninstallEngine(context, trash, runner, signatures);
}

// The name is part of the contents, so that `placesOf` can tell bundles apart. Use a name once per
// world, even across the two folders, or each bundle counts as a place of the other. Owners other
// than the user need a world for which `canHoldOthersItems` is true, as `giveTo` does nothing
// otherwise.
std::string RemovalWorld::plugin(const std::string& name, Owner owner) {
    using Entry = MachOFixtures::FatEntry;
    const fs::path bundle = (owner == Owner::user ? userFolder() : systemFolder()) / name;
    // The slices must match the bytes written below: the header is padded to 300, the first slice
    // fills 300 to 1300 and the second 1300 to 2100, the end of the file.
    std::string bytes = MachOFixtures::fatHeader({Entry{0x01000007, 3, 300, 1000}, Entry{0x0100000C, 0, 1300, 800}});
    bytes.resize(300, '\0');
    const std::string stem = bundle.stem().string();
    writeFile(bundle / "Contents/MacOS" / stem, bytes + std::string(1000, 'x') + std::string(800, 'a'));
    writeFile(bundle / "Contents/Resources/name.txt", name);
    const uid_t uid = owner == Owner::user ? user() : owner == Owner::root ? 0 : Unprivileged::userID;
    const gid_t gid = owner == Owner::user ? group() : owner == Owner::root ? 0 : Unprivileged::groupID;
    giveTo(bundle, uid, gid);
    originals[bundle.string()] = contentOf(bundle);
    owners[bundle.string()] = {uid, gid};
    return bundle.string();
}

std::vector<fs::path> RemovalWorld::trashFolders() const {
    std::vector<fs::path> out{trashFolder()};
    // The freedesktop.org layout for a file system other than the home's: a folder at its top
    // named after the user's id. It goes last, where `stagingFolders` picks it up with `back()`.
    if (!mountPoint.empty()) out.push_back(mountPoint / (".Trash-" + std::to_string(user())));
    return out;
}

std::vector<fs::path> RemovalWorld::stagingFolders() const {
    std::vector<fs::path> out{stagingFolder()};
    if (!mountPoint.empty()) out.push_back(trashFolders().back() / "Morvanel Staging");
    return out;
}

// A staging folder that was never made counts as empty.
bool RemovalWorld::stagingIsEmpty() const {
    for (const auto& folder : stagingFolders())
        if (present(folder) && !fs::is_empty(folder)) return false;
    return true;
}

std::vector<std::string> RemovalWorld::strayInfoFiles() const {
    std::vector<std::string> out;
    for (const auto& trash : trashFolders()) {
        std::error_code ec;
        for (fs::directory_iterator it(trash / "info", ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename();
            constexpr std::string_view suffix = ".trashinfo";
            // "P.vst3.trashinfo" has 16 characters and the suffix 10, so the first 6, "P.vst3",
            // name the item that must lie in "files".
            if (name.size() > suffix.size() && name.ends_with(suffix) &&
                !present(trash / "files" / name.substr(0, name.size() - suffix.size())))
                out.push_back(it->path().string());
        }
    }
    return out;
}

// Keys are paths relative to `root`, so a bundle compares equal wherever it lies and whatever it
// is called. A single file or link has the key "". Folders have no entry, so an empty one makes no
// difference.
std::map<std::string, std::string> RemovalWorld::contentOf(const fs::path& root) {
    std::map<std::string, std::string> out;
    if (!present(root)) return out;
    if (!fs::is_directory(fs::symlink_status(root))) return {{"", readFile(root)}};
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string relative = it->path().lexically_relative(root).string();
        // Links are asked for first, because `is_regular_file` follows them and would record the
        // target's bytes as the bundle's own.
        if (it->is_symlink(ec))
            out[relative] = "-> " + fs::read_symlink(it->path(), ec).string();
        else if (it->is_regular_file(ec))
            out[relative] = readFile(it->path());
    }
    return out;
}

// `original` must be a path that `plugin` returned; `at` throws for any other. Copies count only
// when complete, so a half-copied bundle is not a place.
std::vector<std::string> RemovalWorld::placesOf(const std::string& original) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir.path(), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path() == bindSource_) { // seen again at the plug-ins' place
            it.disable_recursion_pending();
            continue;
        }
        // A bundle: a folder holding "Contents".
        if (it->is_directory(ec) && !it->is_symlink(ec) && present(it->path() / "Contents") &&
            contentOf(it->path()) == originals.at(original))
            out.push_back(it->path().string());
    }
    return out;
}

// More than one place is no loss here: an operation cut short may leave both the original and a
// full copy, and `settled` is what demands exactly one.
std::string RemovalWorld::lost(const std::string& at) const {
    std::string wrong;
    for (const auto& [original, content] : originals)
        if (placesOf(original).empty()) wrong += at + ": " + original + " lies nowhere\n";
    return wrong;
}

// Changes the world as it checks it: the replaced calls are dropped, and a further plug-in may be
// added. Its children go through `asUser` and not `run`, so scripts run in a separate process do
// not appear in `runner->scripts`.
std::string RemovalWorld::settled(const std::string& at) {
    std::string wrong;
    auto fail = [&](const std::string& text) { wrong += at + ": " + text + "\n"; };
    runner->calls.clear(); // the real script from here on
    // Recovered as at launch.
    const auto recovered = asUser([&] {
        std::vector<OperationFailure> notes;
        engine().recoverStaging("", notes);
        std::string text;
        for (const auto& note : notes) text += note.message + "\n";
        return text;
    });
    if (!recovered.finished()) fail("the recovery did not finish: " + recovered.detail);
    // Depends on the wording of the engine's note. If that text changes, the later uninstall below
    // is not tried, and an item that waits for it is reported as left in staging.
    const bool waits = recovered.output.find("administrator password") != std::string::npos;
    // Where the plug-in lies does not matter yet, be it its own folder, a Trash or staging; it
    // must just be there once.
    for (const auto& [original, content] : originals)
        if (const auto places = placesOf(original); places.size() != 1)
            fail(original + " lies in " + std::to_string(places.size()) + " places after the recovery");
    for (const auto& info : strayInfoFiles()) fail("the info file " + info + " has no item");

    // Every record restored from History, as the user would.
    const auto restoreAll = [&] {
        const auto restored = asUser([&] {
            std::string failures;
            for (const auto& record : HistoryStore(context).load()) {
                if (record.isFullyRestored()) continue;
                // Caught for each record, so that one restore that throws does not keep the others
                // from being tried.
                try {
                    for (const auto& failure : engine().restore(record, std::nullopt).failures)
                        failures += failure.path + ": " + failure.message + "\n";
                } catch (const std::exception& error) {
                    failures += std::string("the restore threw: ") + error.what() + "\n";
                }
            }
            return failures;
        });
        if (!restored.finished()) fail("the restore did not finish: " + restored.detail);
        if (!restored.output.empty()) fail("the restore from History reported:\n" + restored.output);
    };
    restoreAll();
    // What the recovery said waits for the administrator password (an item a script left to root) moves on with the
    // next operation that asks for it: the uninstall of another plug-in of root's, restored in turn.
    if (!stagingIsEmpty() && waits) {
        // `plugin` also enters this one in `originals` and `owners`, so the final checks cover it
        // like the rest.
        const std::string later = plugin("Later.vst3", Owner::root);
        const auto moved = asUser([&] {
            engine().execute(UninstallPlan("Later", {later}));
            return std::string();
        });
        if (!moved.finished()) fail("the later uninstall did not finish: " + moved.detail);
        // Brings back "Later.vst3" and tries again the records that the first round could not
        // fully restore.
        restoreAll();
    }
    for (const auto& record : HistoryStore(context).load())
        if (!record.isFullyRestored()) fail("the record \"" + record.title + "\" is not fully restored");
    for (const auto& [original, content] : originals) {
        if (contentOf(original) != content) {
            fail(original + " is not back in its place as it was");
            continue;
        }
        // Reached only when the bytes match. The owners are compared through `lstat`, so a link is
        // judged by its own owner and not its target's.
        const auto [uid, gid] = owners.at(original);
        std::error_code ec;
        for (fs::recursive_directory_iterator it(original, ec), end; !ec && it != end; it.increment(ec)) {
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) == 0 && (st.st_uid != uid || st.st_gid != gid))
                fail(it->path().string() + " came back owned by " + std::to_string(st.st_uid) + ":" +
                     std::to_string(st.st_gid));
        }
    }
    for (const auto& folder : stagingFolders())
        if (present(folder) && !fs::is_empty(folder)) fail("the staging folder " + folder.string() + " is not empty");
    // Asked a second time because the restores took items out of the Trash, and each had to take
    // its info file along.
    for (const auto& info : strayInfoFiles()) fail("the info file " + info + " has no item");
    return wrong;
}

} // namespace morvanel::test
