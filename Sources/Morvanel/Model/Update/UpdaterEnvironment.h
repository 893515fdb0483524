#pragma once

#include "MorvanelCore/Platform/SignatureChecker.h"
#include "MorvanelCore/Support/Date.h"
#include "MorvanelCore/Update/VersionNumber.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

class QNetworkAccessManager;
class QObject;

namespace morvanel {

/// Everything the updater takes from the world, in one place: the live values by default, fakes in tests.
struct UpdaterEnvironment {
    /// The running application's bundle folder and the values of its Info.plist, read once.
    std::string bundlePath;
    std::string version = "?";                ///< "CFBundleShortVersionString", or "?"
    int64_t build = 0;                        ///< "CFBundleVersion" as a decimal integer, or 0
    std::optional<std::string> updateKeyText; ///< "MorvanelUpdateKey" as written (base64)
    /// The home folder: the update folder is "Library/Application Support/Morvanel/Update" in it.
    std::string homePath;

    /// The clock.
    std::function<Date()> now;
    /// Calls `action` once after `delay`, on the main thread, unless `owner` is gone by then.
    std::function<void(QObject* owner, std::chrono::milliseconds delay, std::function<void()> action)> after;
    /// Calls `action` every `interval` on the main thread while `owner` lives.
    std::function<void(QObject* owner, std::chrono::milliseconds interval, std::function<void()> action)> every;
    /// Calls `action` on the main thread whenever the system wakes from sleep, while `owner` lives.
    std::function<void(QObject* owner, std::function<void()> action)> onWake;

    /// The HTTP session, made once (no disk cache, no cookies, no stored credentials).
    std::function<QNetworkAccessManager*(QObject* owner)> makeSession;
    /// The value of MORVANEL_SERVER, when set.
    std::function<std::optional<std::string>()> serverVariable;
    /// The update server when MORVANEL_SERVER is not a usable address.
    std::string defaultServer;
    /// How long a request may go without any data: the manifest's, and the archive's.
    std::chrono::milliseconds manifestTimeout{20'000};
    std::chrono::milliseconds archiveTimeout{60'000};

    /// Unpacks a zip archive into a folder; the reason when it can't. Runs off the main thread.
    std::function<std::optional<std::string>(const std::filesystem::path& zip, const std::filesystem::path& folder)>
        extract;
    /// Checks the unpacked application. Used off the main thread.
    std::shared_ptr<const SignatureChecker> signatureChecker;
    /// The running system's version.
    std::function<SystemVersion()> systemVersion;

    /// Shows a message in the "Software Update" alert; returns when it is closed.
    std::function<void(const std::string& message)> presenter;
    /// Starts the relaunch script for process `pid` and the bundle; the reason when the shell can't start.
    std::function<std::optional<std::string>(pid_t pid, const std::string& bundlePath)> launchShell;
    /// Asks the application to quit in the normal way.
    std::function<void()> terminate;

    /// The live values: the running bundle, the user's home, Qt's timers and network, logind's wake signal, the
    /// system's release file, libarchive, the bundle integrity check, the relaunch script.
    static UpdaterEnvironment live();
};

/// The integrity check of a bundle built for this machine, as the updater's signature checker.
class BundleIntegrityChecker final : public SignatureChecker {
public:
    bool isValid(const std::string& path) const override;
};

} // namespace morvanel
