#include "MorvanelCore/Platform/OsascriptRunner.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace morvanel;
namespace fs = std::filesystem;

namespace {

/// Writes an executable shell script.
std::string program(const fs::path& path, const std::string& body) {
    test::writeFile(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return path.string();
}

PrivilegedError errorOf(OsascriptRunner& runner, const std::string& script) {
    try {
        const std::string output = runner.run(script, OsascriptRunner::prompts().front());
        ADD_FAILURE() << "the script succeeded with: " << output;
    } catch (const PrivilegedError& e) {
        return e;
    }
    return PrivilegedError::failed("");
}

} // namespace

TEST(OsascriptRunner, RunsTheScriptFromStandardInputAsTheUser) {
    OsascriptRunner runner(false);
    EXPECT_EQ(runner.commandLine("any"), (std::vector<std::string>{"/bin/sh", "-s"}));
    EXPECT_EQ(runner.run("printf '%s\\n' \"$0\" one\necho two >&2\nprintf 'x\\377'\n", "any"),
              "/bin/sh\none\nx\xEF\xBF\xBD"); // malformed bytes replaced

    // A script far larger than a pipe holds, printing as it goes, neither blocks nor loses anything.
    std::string script;
    for (int i = 0; i < 20000; ++i) script += "echo line " + std::to_string(i) + " ________________________________\n";
    const std::string output = runner.run(script, "any");
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 20000);
    EXPECT_NE(output.find("line 19999 _"), std::string::npos);

    // A non-zero status fails with the error output; without any, with a sentence.
    EXPECT_EQ(errorOf(runner, "echo partial\necho 'mv: cannot move' >&2\nexit 3\n"),
              PrivilegedError::failed("mv: cannot move\n"));
    EXPECT_EQ(errorOf(runner, "exit 126\n"),
              PrivilegedError::failed("The administrator script ended with status 126."));
    // A script that stops reading at once is no trouble for the writer.
    EXPECT_EQ(errorOf(runner, "exit 5\n" + script),
              PrivilegedError::failed("The administrator script ended with status 5."));

    runner.shell = "/nonexistent/sh";
    EXPECT_EQ(errorOf(runner, "true\n").kind(), PrivilegedError::Case::failed);
}

TEST(OsascriptRunner, MapsWhatPkexecSays) {
    test::TempDir dir;
    OsascriptRunner runner(true);
    runner.launcherFolder = "";

    runner.pkexec = program(dir / "dismissed", "cat >/dev/null\nexit 126\n");
    EXPECT_TRUE(errorOf(runner, "echo never\n").isCancelled());

    runner.pkexec =
        program(dir / "refused", "echo 'Error executing command as another user: Not authorized' >&2\nexit 127\n");
    EXPECT_EQ(errorOf(runner, "echo never\n"),
              PrivilegedError::failed("Error executing command as another user: Not authorized\n"));
    runner.pkexec = program(dir / "silent", "exit 127\n");
    EXPECT_EQ(errorOf(runner, "echo never\n"),
              PrivilegedError::failed("Not authorised to run the administrator script."));

    // Authorised: the stand-in starts what it was given, which reads the script from the same standard input.
    const fs::path log = dir / "arguments";
    runner.pkexec = program(dir / "authorised", "printf '%s|' \"$@\" >'" + log.string() + "'\nexec \"$@\"\n");
    EXPECT_EQ(runner.run("echo \"it's $((6 * 7))\"\n", OsascriptRunner::prompts().front()), "it's 42\n");
    EXPECT_EQ(test::readFile(log), "/bin/sh|-s|");
    EXPECT_EQ(runner.commandLine("any"), (std::vector<std::string>{runner.pkexec, "/bin/sh", "-s"}));
}

TEST(OsascriptRunner, ThePasswordPromptComesWithAPackageTheSetupInstalls) {
    // The program that asks for the password belongs to a Debian package listed for the setup, so a fresh machine
    // set up by it has every administrator step (Debian 12 ships pkexec as a package of its own).
    const std::string program = OsascriptRunner(true).pkexec;
    FILE* query = ::popen(("dpkg-query -S '" + program + "' 2>/dev/null").c_str(), "r");
    ASSERT_NE(query, nullptr);
    std::string owner;
    for (char buffer[256]; ::fgets(buffer, sizeof buffer, query);) owner += buffer;
    ::pclose(query);
    ASSERT_NE(owner.find(':'), std::string::npos) << program << " belongs to no installed package";
    owner = owner.substr(0, owner.find(':'));
    const std::string packages = test::readFile(fs::path(MVNL_CORE_SOURCES) / "../../scripts/packages.txt");
    EXPECT_NE(("\n" + packages).find("\n" + owner + "\n"), std::string::npos) << owner << " is not in the setup's list";
}

TEST(OsascriptRunner, StartsTheLauncherOfAPromptWhenOneIsInstalled) {
    test::TempDir dir;
    OsascriptRunner runner(true);
    runner.launcherFolder = dir.path().string();
    const auto& prompts = OsascriptRunner::prompts();
    ASSERT_EQ(prompts.size(), 3u);
    const fs::path launcher = dir / OsascriptRunner::launcherName(1);
    test::writeFile(launcher, OsascriptRunner::launcherScript());
    fs::permissions(launcher, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);

    // Only a launcher that root owns and nobody else may change is used.
    const bool trusted = ::geteuid() == 0;
    const std::vector<std::string> direct = {"/usr/bin/pkexec", "/bin/sh", "-s"};
    const std::vector<std::string> throughLauncher = {"/usr/bin/pkexec", launcher.string()};
    EXPECT_EQ(runner.commandLine(prompts[1]), trusted ? throughLauncher : direct);
    EXPECT_EQ(runner.commandLine(prompts[0]), (std::vector<std::string>{"/usr/bin/pkexec", "/bin/sh", "-s"}));
    if (trusted) {
        fs::permissions(launcher, fs::perms::others_write, fs::perm_options::add);
        EXPECT_EQ(runner.commandLine(prompts[1]), (std::vector<std::string>{"/usr/bin/pkexec", "/bin/sh", "-s"}));
    }

    // Each prompt is the message of its own action, bound to its launcher.
    const std::string policy = OsascriptRunner::polkitPolicy("/opt/m & n");
    for (size_t i = 0; i < prompts.size(); ++i) {
        EXPECT_NE(policy.find("<message>" + prompts[i] + "</message>"), std::string::npos) << prompts[i];
        EXPECT_NE(policy.find("exec.path\">/opt/m &amp; n/" + OsascriptRunner::launcherName(i) + "</annotate>"),
                  std::string::npos);

        // The policy and launcher the install step puts in place are these.
        EXPECT_EQ(OsascriptRunner(true).launcherFolder, MVNL_LAUNCHER_DIR);
        EXPECT_EQ(test::readFile(MVNL_POLKIT_POLICY), OsascriptRunner::polkitPolicy(MVNL_LAUNCHER_DIR));
        EXPECT_EQ(test::readFile(fs::path(MVNL_CORE_SOURCES) / "Platform/polkit/admin-script"),
                  OsascriptRunner::launcherScript());
    }
}
