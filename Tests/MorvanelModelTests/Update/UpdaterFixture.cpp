/*
 * Builds the world the updater tests run in: a bundle on disk, a served manifest and zip, and an
 * environment whose callbacks note what they are asked instead of doing it. A test makes an
 * archive, signs a manifest for its bytes, serves both, then constructs an Updater from
 * environment() and runs a check. Timers and wake handlers are kept, so the test fires them itself
 * and moves `clock` by hand. The callbacks hold the fixture's address, so the fixture must stay in
 * place and outlive the updaters that use them.
 */
#include "UpdaterFixture.h"

#include "MorvanelCore/Platform/ZipExtractor.h"
#include "MorvanelCore/Support/Base64.h"
#include "MorvanelCore/Update/UpdateSignature.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>

#include <algorithm>
#include <stdexcept>

namespace morvanel::test {
namespace fs = std::filesystem;

// `root` is declared before `installed` and `home`, so it exists when their paths are built from
// it.
UpdaterFixture::UpdaterFixture()
    : installed(root / "Applications/Morvanel.app"), home(root / "home"), privateKey(UpdateSignature::newPrivateKey()),
      clock(std::chrono::system_clock::from_time_t(1'800'000'000)) {
    writeAppBundle(installed, UpdateSignature::bundleID, "57");
    fs::create_directories(home);
}

UpdaterEnvironment UpdaterFixture::environment() {
    UpdaterEnvironment env;
    env.bundlePath = installed.string();
    env.version = "1.4";
    env.build = 57;
    env.updateKeyText = Base64::encode(UpdateSignature::publicKey(privateKey));
    env.homePath = home.string();
    // Read anew at each call, so a test can move `clock` after the updater is built.
    env.now = [this] { return clock; };
    env.after = [this](QObject*, std::chrono::milliseconds delay, std::function<void()> action) {
        afterCalls.emplace_back(delay, std::move(action));
    };
    env.every = [this](QObject*, std::chrono::milliseconds interval, std::function<void()> action) {
        everyCalls.emplace_back(interval, std::move(action));
    };
    env.onWake = [this](QObject*, std::function<void()> action) { wakeCalls.push_back(std::move(action)); };
    env.makeSession = UpdaterEnvironment::live().makeSession;
    const std::string url = server.url();
    env.serverVariable = [url]() -> std::optional<std::string> { return url; };
    env.defaultServer = "https://updates.invalid/";
    env.extract = [](const fs::path& zip, const fs::path& folder) { return ZipExtractor::extract(zip, folder); };
    env.signatureChecker = std::make_shared<BundleIntegrityChecker>();
    env.systemVersion = [] { return SystemVersion{12, 0, 0}; };
    env.presenter = [this](const std::string& message) { shown.push_back(message); };
    // `shellFailure` is also read at the call; nullopt means the shell started.
    env.launchShell = [this](pid_t pid, const std::string& bundle) {
        shellStarts.push_back(std::to_string(pid) + " " + bundle);
        return shellFailure;
    };
    env.terminate = [this] { ++terminations; };
    return env;
}

std::string UpdaterFixture::archive(const std::string& identifier, const std::string& build,
                                    const std::function<void(const fs::path&)>& change) {
    TempDir dir;
    writeAppBundle(dir / "Morvanel.app", identifier, build);
    // Runs before zipping, so the archive holds the altered bundle. The default is an empty
    // function, which would throw if called.
    if (change) change(dir / "Morvanel.app");
    writeZip(dir / "a.zip", zipEntriesOf(dir / "Morvanel.app"));
    return readFile(dir / "a.zip");
}

UpdateManifest UpdaterFixture::manifestFor(const std::string& bytes, const std::string& minimumSystem) {
    // Size and hash come from `bytes`, so the manifest fits only that archive. The build is 58
    // whatever build the archive holds.
    const UpdateManifest unsigned_("1.5", 58, static_cast<int64_t>(bytes.size()), UpdateSignature::sha256Hex(bytes),
                                   minimumSystem, "Faster.", "");
    return UpdateSignature::sign(unsigned_, privateKey);
}

void UpdaterFixture::serve(const UpdateManifest& manifest, const std::string& bytes) {
    server.answer("/latest.json", {200, manifest.encode()});
    server.answer("/Morvanel-58.zip", {200, bytes});
}

void UpdaterFixture::waitForCheck(Updater& updater) {
    // Qt delivers network replies through the event loop, so it has to turn here. A check still
    // running after 30 seconds throws instead of hanging the run.
    QDeadlineTimer deadline(30'000);
    while (updater.checkRunning() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    if (updater.checkRunning()) throw std::runtime_error("the check did not end");
}

void UpdaterFixture::runCheck(Updater& updater) {
    updater.check();
    waitForCheck(updater);
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> out;
    // With an error code a missing folder gives an empty list rather than an exception.
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path().filename().string());
    // Directory order is unspecified; sorting lets tests compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace morvanel::test
