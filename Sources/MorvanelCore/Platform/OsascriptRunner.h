#pragma once

#include "MorvanelCore/Platform/PrivilegedRunner.h"

#include <string>
#include <vector>

namespace morvanel {

/// The application's runner of administrator scripts. The script goes to the system shell on its standard
/// input (`sh -s`), never on a command line; with `asAdministrator` the shell is started through `pkexec`, which
/// asks for the password and runs it as root. Without it the shell runs as the current user (tests use that).
///
/// pkexec shows the message of the polkit action that matches the program it starts. When the install step could
/// install our actions (see `polkitPolicy`), each prompt has an action of its own carrying its sentence, bound to
/// a small launcher that starts the shell; otherwise the shell is started directly and pkexec shows its own
/// message.
class OsascriptRunner : public PrivilegedRunner {
public:
    explicit OsascriptRunner(bool asAdministrator) : asAdministrator(asAdministrator) {}

    /// Exit status 0: the standard output, decoded as UTF-8 with malformed bytes replaced. Through pkexec, status
    /// 126 (the user dismissed the dialog) is `cancelled` and 127 (not authorised, no authentication agent) is
    /// `failed` with pkexec's text; any other non-zero status is `failed` with the shell's error output.
    std::string run(const std::string& script, const std::string& prompt) override;

    /// The program and arguments started for `prompt`.
    std::vector<std::string> commandLine(const std::string& prompt) const;

    /// The prompts of the administrator steps, in the order of their actions.
    static const std::vector<std::string>& prompts();
    /// The polkit policy file that gives each prompt its own action, bound to the launchers in `launcherFolder`.
    static std::string polkitPolicy(const std::string& launcherFolder);
    /// The launcher: a shell that reads the script from its standard input.
    static std::string launcherScript();
    /// Where the install step puts the launchers.
    static std::string defaultLauncherFolder();
    /// The name of the launcher of prompt number `index`.
    static std::string launcherName(size_t index);

    bool asAdministrator;
    std::string pkexec = "/usr/bin/pkexec"; ///< the program that asks for the password
    std::string shell = "/bin/sh";
    /// Where the install step put the launchers; empty or missing launchers start the shell directly.
    std::string launcherFolder = defaultLauncherFolder();
};

} // namespace morvanel
