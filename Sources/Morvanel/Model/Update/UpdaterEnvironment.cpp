/*
 * Builds the real-world side of the updater: live() fills a struct with plain values and
 * callables, and the updater reaches the system only through those. Bundle details, home path and
 * default server are fixed when live() runs, while the clock, the server variable and the system
 * version are looked up at each call. Timers, the wake watcher and the network session take the
 * owner passed in as their parent or context, so they end with it.
 */
#include "Morvanel/Model/Update/UpdaterEnvironment.h"

#include "Morvanel/Model/App/AppBundle.h"
#include "Morvanel/Model/Update/WakeWatcher.h"
#include "MorvanelCore/Platform/BundleIntegrity.h"
#include "MorvanelCore/Platform/OSRelease.h"
#include "MorvanelCore/Platform/PathContext.h"
#include "MorvanelCore/Platform/ZipExtractor.h"
#include "MorvanelCore/Update/Relaunch.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#ifndef MVNL_UPDATE_SERVER
// A definition supplied by the build takes precedence over this one.
#define MVNL_UPDATE_SERVER ""
#endif

namespace morvanel {
namespace {

/// A cookie jar that keeps nothing.
class NoCookies final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

} // namespace

// The integrity check reports a fault or nothing, so an absent fault means the bundle is valid.
bool BundleIntegrityChecker::isValid(const std::string& path) const {
    return !BundleIntegrity::fault(path).has_value();
}

UpdaterEnvironment UpdaterEnvironment::live() {
    UpdaterEnvironment env;
    const AppBundle bundle = AppBundle::main();
    env.bundlePath = bundle.path;
    env.version = bundle.version();
    env.build = bundle.build();
    env.updateKeyText = bundle.infoString("MorvanelUpdateKey");
    env.homePath = PathContext::live().home;
    env.now = [] { return std::chrono::system_clock::now(); };
    env.after = [](QObject* owner, std::chrono::milliseconds delay, std::function<void()> action) {
        // With the owner as context, Qt drops the call if the owner is destroyed before the delay
        // ends.
        QTimer::singleShot(delay, owner, std::move(action));
    };
    env.every = [](QObject* owner, std::chrono::milliseconds interval, std::function<void()> action) {
        auto* timer = new QTimer(owner);
        timer->setInterval(interval);
        QObject::connect(timer, &QTimer::timeout, owner, std::move(action));
        timer->start();
    };
    env.onWake = [](QObject* owner, std::function<void()> action) { new WakeWatcher(std::move(action), owner); };
    env.makeSession = [](QObject* owner) {
        auto* session = new QNetworkAccessManager(owner);
        // The session takes ownership of the jar, replacing the default one that would keep
        // cookies in memory.
        session->setCookieJar(new NoCookies(session));
        session->setCache(nullptr);
        return session;
    };
    // A variable that is set but empty yields an empty string, not nullopt, so the caller must
    // judge whether the value is usable.
    env.serverVariable = []() -> std::optional<std::string> {
        const char* value = std::getenv("MORVANEL_SERVER");
        if (!value) return std::nullopt;
        return std::string(value);
    };
    env.defaultServer = MVNL_UPDATE_SERVER;
    env.extract = [](const std::filesystem::path& zip, const std::filesystem::path& folder) {
        return ZipExtractor::extract(zip, folder);
    };
    env.signatureChecker = std::make_shared<BundleIntegrityChecker>();
    env.systemVersion = [] {
        return VersionNumber::systemVersion(OSRelease::versionID(OSRelease::livePath()).value_or(""));
    };
    // Stands in until Updater::setPresenter installs the modal alert; unlike that alert, it
    // returns without waiting for the user.
    env.presenter = [](const std::string& message) { std::fprintf(stderr, "Software Update: %s\n", message.c_str()); };
    env.launchShell = [](pid_t pid, const std::string& bundlePath) { return Relaunch::start(pid, bundlePath); };
    // The quit is queued, so the calling code finishes before the event loop handles it.
    env.terminate = [] {
        if (auto* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
    };
    return env;
}

} // namespace morvanel
