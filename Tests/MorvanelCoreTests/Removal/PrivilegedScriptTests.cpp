/*
 * Checks the shell scripts that move items into a staging folder and back, and the parser that
 * reads what those scripts print. Paths, owner ids and a set of tool paths go in, script text
 * comes out, runIn executes it, and parse turns the output into a map from an item's position to
 * nullopt for OK or to the reason for a FAIL. The first tests compare text and need no files; the
 * later ones run the scripts in temporary folders and compare both the answers and what is on disk
 * afterwards. runIn changes the current directory of the whole process while a script runs, so
 * these tests must not share a process with parallel work that uses relative paths.
 */
#include "MorvanelCore/Platform/OsascriptRunner.h"
#include "MorvanelCore/Removal/PrivilegedScript.h"
#include "TestSupport/TestSupport.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace morvanel;
namespace fs = std::filesystem;
using morvanel::test::present;

namespace {

using Answers = PrivilegedScript::Answers;

/// Every path below `folder` whose name is `name`.
std::vector<std::string> found(const fs::path& folder, const std::string& name) {
    // The error_code overloads keep the walk from throwing: it ends at the first error and returns
    // what it has so far, so a folder that does not exist gives an empty list.
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() == name) out.push_back(it->path().string());
    return out;
}

/// Runs a script in `folder` as the current directory, so whatever a name might create lands where we look.
std::string runIn(const fs::path& folder, const std::string& script) {
    // The current directory belongs to the process, not to this function, so it is remembered here
    // and put back on both ways out.
    const auto previous = fs::current_path();
    fs::current_path(folder);
    OsascriptRunner runner(false);
    std::string output;
    // A run that throws must not leave the process inside a temporary folder that its test is
    // about to delete. The bare throw passes the same exception on, so the test still fails with
    // its own message.
    try {
        output = runner.run(script, "");
    } catch (...) {
        fs::current_path(previous);
        throw;
    }
    fs::current_path(previous);
    return output;
}

} // namespace

TEST(PrivilegedScript, WritesTheStageScriptWordForWord) {
    // The two paths cover the quoting. A single quote inside a name closes the quoted text, adds
    // an escaped quote and opens it again, so It's becomes 'It'\''s'. The dollar sign needs
    // nothing more, since the shell expands nothing between single quotes.
    const std::string script = PrivilegedScript::stage({"/Library/It's/X.vst3", "/Library/Audio/Plug-Ins/VST/$Y.vst"},
                                                       "/Users/me/Staging/batch0", 501, 20, ShellTools::macOS());
    // In stage(), $1 is the item's position, $2 its path and $3 its last name. Each item gets its
    // own numbered folder, so two items with the same name cannot collide. The -L test is needed
    // beside -e because -e follows links and misses a dangling one. tr turns control characters
    // into spaces, which keeps a tool's message on one answer line; the final line feed is turned
    // too, so a message ends in a space. chown -h changes a link itself, not its target.
    EXPECT_EQ(script, "STAGE='/Users/me/Staging/batch0'\n"
                      "OWNER=501:20\n"
                      "stage() {\n"
                      "  dest=\"$STAGE/$1\"\n"
                      "  if ! out=$(/bin/mkdir -p -- \"$dest\" 2>&1); then\n"
                      "    printf '%s\\n' \"FAIL $1 $(printf '%s\\n' \"$out\" | /usr/bin/tr '[:cntrl:]' '[ *]')\"\n"
                      "    return\n"
                      "  fi\n"
                      "  if [ -e \"$dest/$3\" ] || [ -L \"$dest/$3\" ]; then\n"
                      "    printf '%s\\n' \"FAIL $1 An item already exists at that path\"\n"
                      "    return\n"
                      "  fi\n"
                      "  if ! out=$(/bin/mv -- \"$2\" \"$dest/$3\" 2>&1); then\n"
                      "    printf '%s\\n' \"FAIL $1 $(printf '%s\\n' \"$out\" | /usr/bin/tr '[:cntrl:]' '[ *]')\"\n"
                      "    return\n"
                      "  fi\n"
                      "  if ! out=$(/usr/sbin/chown -hR \"$OWNER\" \"$dest\" 2>&1); then\n"
                      "    printf '%s\\n' \"FAIL $1 $(printf '%s\\n' \"$out\" | /usr/bin/tr '[:cntrl:]' '[ *]')\"\n"
                      "    return\n"
                      "  fi\n"
                      "  printf '%s\\n' \"OK $1\"\n"
                      "}\n"
                      "stage 0 '/Library/It'\\''s/X.vst3' 'X.vst3'\n"
                      "stage 1 '/Library/Audio/Plug-Ins/VST/$Y.vst' '$Y.vst'\n");
    // No paths: the two variables and the function.
    const size_t function = script.find("stage() {");
    // The function does not depend on the paths or the ids, so it is cut out of the first script,
    // from its opening line up to the first call, and joined to a new header.
    EXPECT_EQ(PrivilegedScript::stage({}, "/s", 0, 0, ShellTools::macOS()),
              "STAGE='/s'\nOWNER=0:0\n" + script.substr(function, script.find("stage 0") - function));
    // Debian's chown is in /bin, and its mv takes the whole destination name.
    const std::string debian = PrivilegedScript::stage({}, "/s", 0, 0, ShellTools::debian());
    EXPECT_NE(debian.find("$(/bin/chown -hR"), std::string::npos);
    // With -T, GNU mv takes the destination as the exact name. Without it, a folder standing at
    // that name would receive the item inside itself.
    EXPECT_NE(debian.find("$(/bin/mv -T -- \"$2\" \"$dest/$3\""), std::string::npos);
}

TEST(PrivilegedScript, WritesTheRestoreScriptWordForWord) {
    // The first entry has an aside folder, so what stands at its destination is moved there first;
    // the second has none and passes an empty $5. The ids inside an entry are the owner the
    // restored item gets, here 0:80 and 501:20, while the pair after the list becomes OWNER, given
    // to whatever is moved aside.
    const std::string script =
        PrivilegedScript::restore({{"/Users/me/Staging/X/0/Synth.vst3", "/Library/Audio/Plug-Ins/VST3/Synth.vst3", 0,
                                    80, "/Users/me/Staging/X/0/reduced"},
                                   {"/s/1/It's", "/Library/It's", 501, 20, std::nullopt}},
                                  501, 20, ShellTools::macOS());
    EXPECT_EQ(script, "OWNER=501:20\n"
                      "back() {\n"
                      "  if [ ! -e \"$1\" ] && [ ! -L \"$1\" ]; then\n"
                      "    if /bin/mv -- \"$2\" \"$1\" 2>/dev/null && [ -n \"$3\" ]; then\n"
                      "      /usr/sbin/chown -hR \"$3\" \"$1\" 2>/dev/null\n"
                      "    fi\n"
                      "  fi\n"
                      "}\n"
                      "put() {\n"
                      "  if ! out=$(/bin/mkdir -p -- \"${3%/*}\" 2>&1); then\n"
                      "    printf '%s\\n' \"FAIL $1 $(printf '%s\\n' \"$out\" | /usr/bin/tr '[:cntrl:]' '[ *]')\"\n"
                      "    return\n"
                      "  fi\n"
                      "  if [ -n \"$5\" ]; then\n"
                      "    if ! out=$(/bin/mkdir -p -- \"$5\" 2>&1); then\n"
                      "      printf '%s\\n' \"FAIL $1 $(printf '%s\\n' \"$out\" | /usr/bin/tr '[:cntrl:]' '[ *]')\"\n"
                      "      return\n"
                      "    fi\n"
                      "    if [ -e \"$5/$6\" ] || [ -L \"$5/$6\" ]; then\n"
                      "      printf '%s\\n' \"FAIL $1 An item already exists at that path\"\n"
                      "      return\n"
                      "    fi\n"
                      "    was=$(/usr/bin/stat -f %u:%g -- \"$3\" 2>/dev/null)\n"
                      "    if ! out=$(/bin/mv -- \"$3\" \"$5/$6\" 2>&1); then\n"
                      "      back \"$3\" \"$5/$6\" \"$was\"\n"
                      "      printf '%s\\n' \"FAIL $1 $(printf '%s\\n' \"$out\" | /usr/bin/tr '[:cntrl:]' '[ *]')\"\n"
                      "      return\n"
                      "    fi\n"
                      "    if ! out=$(/usr/sbin/chown -hR \"$OWNER\" \"$5\" 2>&1); then\n"
                      "      back \"$3\" \"$5/$6\" \"$was\"\n"
                      "      printf '%s\\n' \"FAIL $1 $(printf '%s\\n' \"$out\" | /usr/bin/tr '[:cntrl:]' '[ *]')\"\n"
                      "      return\n"
                      "    fi\n"
                      "  fi\n"
                      "  if [ -e \"$3\" ] || [ -L \"$3\" ]; then\n"
                      "    printf '%s\\n' \"FAIL $1 An item already exists at that path\"\n"
                      "    return\n"
                      "  fi\n"
                      "  if ! out=$(/bin/mv -- \"$2\" \"$3\" 2>&1); then\n"
                      "    [ -z \"$5\" ] || back \"$3\" \"$5/$6\" \"$was\"\n"
                      "    printf '%s\\n' \"FAIL $1 $(printf '%s\\n' \"$out\" | /usr/bin/tr '[:cntrl:]' '[ *]')\"\n"
                      "    return\n"
                      "  fi\n"
                      "  if ! out=$(/usr/sbin/chown -hR \"$4\" \"$3\" 2>&1); then\n"
                      "    printf '%s\\n' \"FAIL $1 $(printf '%s\\n' \"$out\" | /usr/bin/tr '[:cntrl:]' '[ *]')\"\n"
                      "    return\n"
                      "  fi\n"
                      "  printf '%s\\n' \"OK $1\"\n"
                      "}\n"
                      "put 0 '/Users/me/Staging/X/0/Synth.vst3' '/Library/Audio/Plug-Ins/VST3/Synth.vst3' 0:80 "
                      "'/Users/me/Staging/X/0/reduced' 'Synth.vst3'\n"
                      "put 1 '/s/1/It'\\''s' '/Library/It'\\''s' 501:20 '' 'It'\\''s'\n");
}

TEST(PrivilegedScript, ReadsAnswersLineByLine) {
    // The rules these cases fix: a FAIL without text gets "Move failed", and unknown words,
    // lower-case ok and malformed numbers are skipped. One space after the number is the separator
    // and further ones belong to the message, so three spaces before "two" leave two. A carriage
    // return at the end of a line is dropped. Numbers may carry a sign and must fit in 64 bits:
    // 9223372036854775807 is read, one more is skipped. A FAIL after an OK for the same item
    // replaces it.
    const struct {
        std::string output;
        // Expected map: nullopt stands for OK, text for the reason of a FAIL.
        Answers answers;
    } cases[] = {
        {"OK 0\nFAIL 1\nFAIL 2 mv: cannot move \nREADY 3\n",
         {{0, std::nullopt}, {1, "Move failed"}, {2, "mv: cannot move "}}},
        {"OK x\nOK\n", {}},
        {"", {}},
        {"OK 4\nOK 4\n", {{4, std::nullopt}}},
        {"OK 4\nFAIL 4 gone\n", {{4, "gone"}}},
        {"OK 0\r\nFAIL 1   two  spaces \r\n", {{0, std::nullopt}, {1, "  two  spaces "}}},
        {"   OK    7\nok 8\nFAIL +9 x\nOK -0\nOK 9223372036854775807\nOK 9223372036854775808\nOK +-1\nOK 1a\n",
         {{7, std::nullopt}, {9, "x"}, {0, std::nullopt}, {9223372036854775807, std::nullopt}}},
        // Only a line feed ends a line: other line breaks inside a message stay in it and forge nothing.
        {"OK 0\nFAIL 1 cannot stat 'gone\rFAIL 0 x'\n", {{0, std::nullopt}, {1, "cannot stat 'gone\rFAIL 0 x'"}}},
        {"OK 0\nFAIL 1 a\vFAIL 0 b\fFAIL 0 c\xE2\x80\xA8"
         "FAIL 0 d\xC2\x85"
         "FAIL 0 e\n",
         {{0, std::nullopt},
          {1, "a\vFAIL 0 b\fFAIL 0 c\xE2\x80\xA8"
              "FAIL 0 d\xC2\x85"
              "FAIL 0 e"}}},
        {"OK 2", {{2, std::nullopt}}},
    };
    // Comparing whole maps means that a line wrongly accepted fails the case as an extra entry.
    for (const auto& c : cases) EXPECT_EQ(PrivilegedScript::parse(c.output), c.answers) << c.output;
}

TEST(PrivilegedScript, StagesHostileNamesUnderTheirExactNames) {
    test::TempDir dir;
    // Each name breaks a different careless step: a quote ends the quoting, $( ) and backticks run
    // a command, a backslash or a line break changes the text, -rf reads as an option, * matches
    // other files and %@ matters only inside a format string.
    const std::vector<std::string> names = {"a'b",        "$(touch PWNED)",   "`touch PWNED`", "x\"y", "back\\slash",
                                            "line\nfeed", "carriage\rreturn", "-rf",           "*",    "%@"};
    std::vector<std::string> paths;
    for (const auto& name : names) {
        // Each file holds its own name, so the check after the move also notices two items that
        // changed places.
        test::writeFile(dir / "items" / name, name);
        paths.push_back((dir / "items" / name).string());
    }
    const fs::path batch = dir / "Staging/batch0";
    fs::create_directories(batch);
    // The owner passed in is the current user and group, so the script's chown works without root.
    const std::string output =
        runIn(dir.path(), PrivilegedScript::stage(paths, batch.string(), ::getuid(), ::getgid()));

    Answers allOK;
    // The bound is the number of names above; a new name needs a higher bound, or the comparison
    // fails.
    for (int64_t i = 0; i < 10; ++i) allOK[i] = std::nullopt;
    EXPECT_EQ(PrivilegedScript::parse(output), allOK) << output;
    for (size_t i = 0; i < names.size(); ++i) {
        // Item i must lie at batch/i/name with its own bytes, and the next check makes sure it was
        // moved, not copied.
        EXPECT_EQ(test::readFile(batch / std::to_string(i) / names[i]), names[i]) << names[i];
        EXPECT_FALSE(present(paths[i])) << names[i];
    }
    // A name that had run as a command would have left PWNED in the script's current directory,
    // which is this temporary folder.
    EXPECT_TRUE(found(dir.path(), "PWNED").empty());
    // runIn has restored the directory by now, so this looks where the test process itself was
    // started.
    EXPECT_FALSE(present(fs::current_path() / "PWNED"));
}

// Item 0 exists and is moved; the other five are missing, so mv fails and its message may repeat
// their names. A name that broke out of its line would add "FAIL 0 x" after the true "OK 0" and
// replace that answer.
TEST(PrivilegedScript, NoFileNameForgesAnAnswer) {
    test::TempDir dir;
    test::writeFile(dir / "items/real", "r");
    // Missing items whose names, echoed or split at any line break, would read as "FAIL 0".
    const std::vector<std::string> paths = {(dir / "items/real").string(),
                                            (dir / "items/gone\rFAIL 0 x").string(),
                                            (dir / "items/gone\\nFAIL 0 x").string(),
                                            (dir / "items/gone\\\\nFAIL 0 x").string(), // echo makes it a line feed
                                            (dir / "items/gone\nFAIL 0 x").string(),
                                            (dir / "items/gone\xE2\x80\xA8"
                                                   "FAIL 0 x")
                                                .string()};
    const fs::path batch = dir / "Staging/batch0";
    fs::create_directories(batch);
    const std::string output =
        runIn(dir.path(), PrivilegedScript::stage(paths, batch.string(), ::getuid(), ::getgid()));
    const Answers answers = PrivilegedScript::parse(output);

    // One answer for each path, six in all; this must hold before at() is used below.
    ASSERT_EQ(answers.size(), paths.size()) << output;
    EXPECT_EQ(answers.at(0), std::nullopt) << output;
    for (int64_t i = 1; i < static_cast<int64_t>(paths.size()); ++i) {
        ASSERT_TRUE(answers.at(i).has_value()) << i;
        // The script has replaced line breaks in the tool's message with spaces, so none may reach
        // the reason.
        EXPECT_EQ(answers.at(i)->find_first_of("\r\n"), std::string::npos) << *answers.at(i);
    }
    EXPECT_TRUE(present(batch / "0/real"));
}

TEST(PrivilegedScript, PutsBackAndNeverIntoSomethingThatAppeared) {
    test::TempDir dir;
    // The contents tell the copies apart after the moves: "old" must replace "reduced", "new" goes
    // to a place that does not exist yet, and "other" must stay where it is.
    test::writeFile(dir / "Staging/0/Synth.vst3/x", "new");
    test::writeFile(dir / "Staging/1/Synth.vst3/x", "old");
    test::writeFile(dir / "Staging/2/Other.vst3/x", "other");
    test::writeFile(dir / "place/Synth.vst3/x", "reduced");
    fs::create_directories(dir / "taken/Other.vst3"); // appeared at the destination meanwhile

    const uint32_t uid = ::getuid(), gid = ::getgid();
    // Answers are numbered by position in this list, not by the staging folder's name: answer 0
    // belongs to Staging/1 and answer 1 to Staging/0.
    const std::vector<PrivilegedScript::RestoreEntry> entries = {
        {(dir / "Staging/1/Synth.vst3").string(), (dir / "place/Synth.vst3").string(), uid, gid,
         (dir / "Staging/1/reduced").string()},
        {(dir / "Staging/0/Synth.vst3").string(), (dir / "new/deeper/Synth.vst3").string(), uid, gid, std::nullopt},
        {(dir / "Staging/2/Other.vst3").string(), (dir / "taken/Other.vst3").string(), uid, gid, std::nullopt},
    };
    const Answers answers = PrivilegedScript::parse(runIn(dir.path(), PrivilegedScript::restore(entries, uid, gid)));

    EXPECT_EQ(answers, (Answers{{0, std::nullopt}, {1, std::nullopt}, {2, "An item already exists at that path"}}));
    EXPECT_EQ(test::readFile(dir / "place/Synth.vst3/x"), "old");
    EXPECT_EQ(test::readFile(dir / "Staging/1/reduced/Synth.vst3/x"), "reduced");
    // Neither new nor deeper existed before, so the script made both parents.
    EXPECT_EQ(test::readFile(dir / "new/deeper/Synth.vst3/x"), "new");
    // A refused item stays in staging, so its only copy is not lost.
    EXPECT_TRUE(present(dir / "Staging/2/Other.vst3/x"));
    // A plain mv onto an existing folder moves the item inside it, which would show up as this
    // nested path.
    EXPECT_FALSE(present(dir / "taken/Other.vst3/Other.vst3"));
}

TEST(PrivilegedScript, AFailedStepIsAnsweredAndNothingLandsInWhatStandsThere) {
    // The platform's tools, with mkdir and mv replaced by stand-ins that fail for one destination: mkdir without
    // making the folder (no space), mv after renaming (it could not finish) or after leaving part of a copy
    // behind (no space on the other file system).
    enum class Mv { works, failsAfterRenaming, leavesAPartialCopy };
    const struct {
        const char* name;
        bool restore;
        bool aside; ///< the restore moves what stands at the destination aside first
        // End of the path for which mkdir fails; empty means it does not fail.
        std::string mkdirFailsAt;
        // The same for mv, matched against its destination and not its source.
        std::string mvFailsAt;
        Mv mv;
        // Text that must occur in the reason; the tool's message around it may vary.
        std::string reason;
        std::map<std::string, std::string> after; ///< every file with its bytes, every empty folder with "/"
    } cases[] = {
        {"stage, its folder cannot be made",
         false,
         false,
         "Staging/batch0/0",
         "",
         Mv::works,
         "No space left on device",
         {{"items/Synth.vst3/x", "plug-in"}, {"Staging/batch0/", ""}}},
        {"restore, the destination's folder cannot be made",
         true,
         false,
         "new/deeper",
         "",
         Mv::works,
         "No space left on device",
         {{"Staging/0/Synth.vst3/x", "original"}, {"place/Synth.vst3/x", "reduced"}}},
        {"restore, the aside folder cannot be made",
         true,
         true,
         "Staging/0/reduced",
         "",
         Mv::works,
         "No space left on device",
         {{"Staging/0/Synth.vst3/x", "original"}, {"place/Synth.vst3/x", "reduced"}}},
        {"restore, moving aside fails after renaming",
         true,
         true,
         "",
         "Staging/0/reduced/Synth.vst3",
         Mv::failsAfterRenaming,
         "Device or resource busy",
         {{"Staging/0/Synth.vst3/x", "original"}, {"Staging/0/reduced/", ""}, {"place/Synth.vst3/x", "reduced"}}},
        {"restore, putting back fails after renaming",
         true,
         true,
         "",
         "place/Synth.vst3",
         Mv::failsAfterRenaming,
         "Device or resource busy",
         {{"Staging/0/reduced/Synth.vst3/x", "reduced"}, {"place/Synth.vst3/x", "original"}}},
        {"restore, putting back leaves part of a copy",
         true,
         true,
         "",
         "place/Synth.vst3",
         Mv::leavesAPartialCopy,
         "No space left on device",
         {{"Staging/0/Synth.vst3/x", "original"},
          {"Staging/0/reduced/Synth.vst3/x", "reduced"},
          {"place/Synth.vst3/", ""}}},
    };
    const uint32_t uid = ::getuid(), gid = ::getgid();
    for (const auto& c : cases) {
        test::TempDir dir, bin;
        // Each stand-in fails once, for one last operand (the destination), and otherwise runs the real tool.
        auto standIn = [&](const char* tool, const std::string& failsAt, const std::string& failing) {
            const std::string when = failsAt.empty()
                                         ? ""
                                         : "  */" + failsAt +
                                               ")\n    if [ ! -e \"$0.failed\" ]; then\n      : > \"$0.failed\"\n" +
                                               failing + "      exit 1\n    fi;;\n";
            // The empty loop leaves the last argument in $last, and "$@" passes all arguments on
            // unchanged, options included.
            test::writeFile(bin / tool, fmt::format("#!/bin/sh\nfor last; do :; done\ncase \"$last\" in\n{}esac\n"
                                                    "exec /bin/{} \"$@\"\n",
                                                    when, tool));
        };
        standIn("mkdir", c.mkdirFailsAt,
                "      echo \"mkdir: cannot create directory '$last': No space left on device\" >&2\n");
        // Mv::works also selects the second text, but it is not written because mvFailsAt is empty
        // in those cases.
        standIn("mv", c.mvFailsAt,
                c.mv == Mv::failsAfterRenaming
                    ? "      /bin/mv \"$@\"\n      echo \"mv: cannot remove: Device or resource busy\" >&2\n"
                    : "      /bin/mkdir \"$last\"\n      echo \"mv: error writing: No space left on device\" >&2\n");
        for (const char* tool : {"mkdir", "mv"}) fs::permissions(bin / tool, fs::perms::owner_all);
        ShellTools tools = ShellTools::debian();
        tools.mkdir = (bin / "mkdir").string();
        // If the command starts with "/bin/mv -T", the space is at 7 and everything from " -T" on
        // is kept behind the new path. Without a space, find returns npos; min lowers it to the
        // size, so substr gives an empty string and does not throw.
        const size_t options = std::min(tools.mv.find(' '), tools.mv.size()); // the platform's options stay
        tools.mv = (bin / "mv").string() + tools.mv.substr(options);

        std::string script;
        if (c.restore) {
            test::writeFile(dir / "Staging/0/Synth.vst3/x", "original");
            test::writeFile(dir / "place/Synth.vst3/x", "reduced");
            // Without an aside folder the destination lies below folders that do not exist yet,
            // and place/Synth.vst3 is a bystander that must come through unchanged.
            const fs::path destination = c.aside ? dir / "place/Synth.vst3" : dir / "new/deeper/Synth.vst3";
            script = PrivilegedScript::restore(
                {{(dir / "Staging/0/Synth.vst3").string(), destination.string(), uid, gid,
                  c.aside ? std::optional((dir / "Staging/0/reduced").string()) : std::nullopt}},
                uid, gid, tools);
        } else {
            test::writeFile(dir / "items/Synth.vst3/x", "plug-in");
            fs::create_directories(dir / "Staging/batch0");
            script = PrivilegedScript::stage({(dir / "items/Synth.vst3").string()}, (dir / "Staging/batch0").string(),
                                             uid, gid, tools);
        }
        const Answers answers = PrivilegedScript::parse(runIn(dir.path(), script));

        const auto answer = answers.find(0);
        EXPECT_EQ(answers.size(), 1u) << c.name;
        // Looking the answer up with find, and reporting without ending the test, lets the tree
        // check and the remaining cases still run.
        if (answer == answers.end() || !answer->second)
            ADD_FAILURE() << c.name << ": answered OK, or not at all";
        else
            EXPECT_NE(answer->second->find(c.reason), std::string::npos) << c.name << ": " << *answer->second;
        std::map<std::string, std::string> after;
        // Folders with content are implied by their files, so only empty ones are listed, with a
        // slash at the end. This is how a leftover such as Staging/0/reduced/ becomes visible.
        for (auto it = fs::recursive_directory_iterator(dir.path()); it != fs::recursive_directory_iterator(); ++it) {
            const std::string relative = it->path().lexically_relative(dir.path()).string();
            if (it->is_regular_file())
                after[relative] = test::readFile(it->path());
            else if (it->is_directory() && fs::is_empty(it->path()))
                after[relative + "/"] = "";
        }
        // When moving aside fails after renaming, the destination is free, so back() returns
        // "reduced" to it and the aside folder ends up empty. When putting back fails, something
        // already stands at the destination, the whole item or part of a copy, so back() does
        // nothing and "reduced" stays in the aside folder.
        EXPECT_EQ(after, c.after) << c.name;
    }
}
