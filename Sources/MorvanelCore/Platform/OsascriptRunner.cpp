#include "MorvanelCore/Platform/OsascriptRunner.h"

#include "MorvanelCore/Platform/ChildProcess.h"
#include "MorvanelCore/Support/Localization.h"
#include "MorvanelCore/Support/Unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <sys/stat.h>

namespace morvanel {
namespace {

/// pkexec's exit statuses: the user dismissed the authentication dialog; not authorised or no agent.
constexpr int kDismissed = 126;
constexpr int kNotAuthorised = 127;

bool isTrustedLauncher(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

const std::vector<std::string>& OsascriptRunner::prompts() {
    static const std::vector<std::string> all = {
        "Morvanel needs to move plugin system files to the Trash.",
        "Morvanel needs to replace plugins in the system folders.",
        "Morvanel needs to put the plugins back in the system folders.",
    };
    return all;
}

std::string OsascriptRunner::launcherName(size_t index) {
    return fmt::format("admin-script-{}", index + 1);
}

std::string OsascriptRunner::defaultLauncherFolder() {
#ifdef MVNL_LAUNCHER_DIR
    return MVNL_LAUNCHER_DIR;
#else
    return "/usr/libexec/morvanel";
#endif
}

std::string OsascriptRunner::launcherScript() {
    return "#!/bin/sh\nexec /bin/sh -s\n";
}

std::string OsascriptRunner::polkitPolicy(const std::string& launcherFolder) {
    auto escaped = [](const std::string& text) {
        std::string out;
        for (const char c : text) {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
            }
        }
        return out;
    };
    std::string policy =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE policyconfig PUBLIC \"-//freedesktop//DTD PolicyKit Policy Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd\">\n"
        "<policyconfig>\n"
        "  <vendor>Morvanel</vendor>\n";
    const auto& all = prompts();
    for (size_t i = 0; i < all.size(); ++i) {
        policy += fmt::format("  <action id=\"org.morvanel.{}\">\n", launcherName(i));
        policy += "    <description>" + escaped(all[i]) + "</description>\n";
        policy += "    <message>" + escaped(all[i]) + "</message>\n";
        policy += "    <defaults>\n"
                  "      <allow_any>auth_admin</allow_any>\n"
                  "      <allow_inactive>auth_admin</allow_inactive>\n"
                  "      <allow_active>auth_admin</allow_active>\n"
                  "    </defaults>\n";
        policy += "    <annotate key=\"org.freedesktop.policykit.exec.path\">" +
                  escaped(launcherFolder + "/" + launcherName(i)) + "</annotate>\n";
        policy += "  </action>\n";
    }
    policy += "</policyconfig>\n";
    return policy;
}

std::vector<std::string> OsascriptRunner::commandLine(const std::string& prompt) const {
    if (!asAdministrator) return {shell, "-s"};
    const auto& all = prompts();
    const auto it = std::find_if(
        all.begin(), all.end(), [&](const std::string& english) { return prompt == english || prompt == tr(english); });
    if (!launcherFolder.empty() && it != all.end()) {
        const std::string launcher = launcherFolder + "/" + launcherName(static_cast<size_t>(it - all.begin()));
        if (isTrustedLauncher(launcher)) return {pkexec, launcher};
    }
    return {pkexec, shell, "-s"};
}

std::string OsascriptRunner::run(const std::string& script, const std::string& prompt) {
    const std::vector<std::string> command = commandLine(prompt);
    ChildProcess::Options options;
    options.executable = command.front();
    options.arguments.assign(command.begin() + 1, command.end());
    options.input = ChildProcess::Stream::pipe();
    options.output = ChildProcess::Stream::pipe();
    options.errors = ChildProcess::Stream::pipe();
    std::string startError;
    const auto finished = ChildProcess::run(options, script, &startError);
    if (!finished) throw PrivilegedError::failed(fmt::format("{}: {}", options.executable, startError));

    const auto& exit = finished->exit;
    if (!exit.signalled && exit.code == 0) return Unicode::lossyUTF8(finished->output);
    std::string errors = Unicode::lossyUTF8(finished->errors);
    if (!exit.signalled && asAdministrator && exit.code == kDismissed) throw PrivilegedError::cancelled();
    // An empty error text would leave the failure sentence without a reason: say how the script ended instead.
    if (errors.empty()) {
        if (exit.signalled)
            errors = tr("The administrator script was stopped by signal %lld.", exit.signal);
        else if (asAdministrator && exit.code == kNotAuthorised)
            errors = tr("Not authorised to run the administrator script.");
        else
            errors = tr("The administrator script ended with status %lld.", exit.code);
    }
    throw PrivilegedError::failed(errors);
}

} // namespace morvanel
