#include "Morvanel/Model/Update/Updater.h"

#include "Morvanel/Model/Text/Texts.h"
#include "MorvanelCore/Platform/BundleSwap.h"
#include "MorvanelCore/Platform/InfoPlist.h"
#include "MorvanelCore/Support/Base64.h"
#include "MorvanelCore/Support/PathText.h"
#include "MorvanelCore/Update/UpdateSignature.h"
#include "MorvanelCore/Update/VersionNumber.h"

#include <QFuture>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QThreadPool>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvanel {
namespace fs = std::filesystem;
namespace {

std::string text(std::string_view english, std::initializer_list<TextValue> values = {}) {
    return localized(english, values).toStdString();
}

UpdateError mismatch() {
    return {text("The downloaded update doesn't match the signed one: discarding it")};
}

// Whether a reply failed below HTTP (connection, name lookup, TLS, time-out, proxy) rather than with a status.
bool isTransportError(QNetworkReply::NetworkError error) {
    return error != QNetworkReply::NoError && int(error) < 200;
}

// The detail of a failed request that this side did not abort itself. A request that went quiet for longer than
// its time-out is cancelled by the network layer, which then only says "Operation canceled".
std::string failureOf(const QNetworkReply& reply) {
    if (reply.error() == QNetworkReply::OperationCanceledError || reply.error() == QNetworkReply::TimeoutError)
        return text("the server stopped answering");
    return reply.errorString().toStdString();
}

// The temporary file of one download: closed and removed on every way out unless it was moved away.
struct DownloadFile {
    int fd = -1;
    fs::path path;
    int64_t received = 0;
    bool oversize = false;
    std::optional<std::string> writeError;

    ~DownloadFile() { discard(); }
    /// Closes and removes the file now, so a failed download has left nothing behind when the check ends.
    void discard() {
        closeFile();
        std::error_code ec;
        if (!path.empty()) fs::remove(path, ec);
        path.clear();
    }
    void closeFile() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    bool write(const char* data, size_t count) {
        while (count > 0) {
            const ssize_t n = ::write(fd, data, count);
            if (n < 0) {
                if (errno == EINTR) continue;
                writeError = std::strerror(errno);
                return false;
            }
            data += n;
            count -= static_cast<size_t>(n);
        }
        return true;
    }
};

} // namespace

Updater::Updater(UpdaterEnvironment environment, QObject* parent) : AppUpdater(parent), env_(std::move(environment)) {
    session_ = env_.makeSession ? env_.makeSession(this) : new QNetworkAccessManager(this);
}

Updater::~Updater() = default;

// MARK: - Values

std::optional<std::vector<uint8_t>> Updater::updateKey() const {
    if (!env_.updateKeyText) return std::nullopt;
    auto key = Base64::decode(*env_.updateKeyText);
    if (!key || key->size() != 32) return std::nullopt;
    return key;
}

std::string Updater::userAgent() const {
    return "Morvanel/" + env_.version + " (Mac; build " + std::to_string(env_.build) + ")";
}

std::string Updater::server() const {
    if (env_.serverVariable) {
        if (const auto value = env_.serverVariable()) {
            const QUrl url(QString::fromStdString(*value), QUrl::StrictMode);
            if (url.isValid() && (url.scheme() == "http" || url.scheme() == "https") && !url.host().isEmpty())
                return *value;
        }
    }
    return env_.defaultServer;
}

std::string Updater::urlFor(const std::string& component) const {
    QUrl url(QString::fromStdString(server()));
    QString path = url.path();
    if (!path.endsWith('/')) path += '/';
    url.setPath(path + QString::fromStdString(component));
    return url.toString().toStdString();
}

fs::path Updater::updateFolder() const {
    return fs::path(env_.homePath) / "Library/Application Support/Morvanel/Update";
}

std::optional<std::string> Updater::cannotUpdate() const {
    if (!updateKey()) return text("This copy has no key to verify updates");
    if (PathText::extension(env_.bundlePath) != "app") return text("This copy is not an installed app");
    if (env_.bundlePath.find("/AppTranslocation/") != std::string::npos)
        return text("Move Morvanel to the Applications folder to receive updates");
    const std::string parent = PathText::deletingLastComponent(env_.bundlePath);
    if (::access(parent.c_str(), W_OK) != 0) return text("Can't write to %@: update by hand", {parent});
    return std::nullopt;
}

std::optional<AppUpdater::ReadyUpdate> Updater::readyUpdate() const {
    if (phase_.kind != Phase::Kind::ready || !phase_.manifest) return std::nullopt;
    return ReadyUpdate{phase_.manifest->version, phase_.manifest->notes};
}

void Updater::setPhase(Phase phase) {
    if (phase == phase_) return;
    phase_ = std::move(phase);
    Q_EMIT phaseChanged();
}

// MARK: - Schedule

void Updater::start() {
    if (started_) return;
    started_ = true;
    std::error_code ec;
    fs::remove_all(updateFolder(), ec); // a staged update of an earlier run is discarded
    if (cannotUpdate()) return;
    if (env_.after) env_.after(this, kFirstCheck, [this] { check(); });
    if (env_.every) env_.every(this, kTimerInterval, [this] { tick(); });
    if (env_.onWake) env_.onWake(this, [this] { tick(); });
}

void Updater::tick() {
    const auto interval = phase_.kind == Phase::Kind::failed ? kRetryInterval : kCheckInterval;
    if (!lastCheck_ || env_.now() - *lastCheck_ >= interval) check();
}

void Updater::check() {
    if (task_ || cannotUpdate() || phase_.kind == Phase::Kind::ready || phase_.kind == Phase::Kind::installing) return;
    setPhase(Phase::checking());
    const uint64_t task = nextTask_++;
    task_ = task;
    checkAndDownload(task, [this, task](std::optional<UpdateError> error) { finishCheck(task, std::move(error)); });
}

void Updater::finishCheck(uint64_t task, std::optional<UpdateError> error) {
    if (task_ != task) return;
    if (error) setPhase(Phase::failed(error->message));
    const Date now = env_.now();
    if (lastCheck_ != now) {
        lastCheck_ = now;
        Q_EMIT lastCheckChanged();
    }
    reportResult();
    task_.reset();
}

void Updater::show(const std::string& message) {
    if (env_.presenter) env_.presenter(message);
}

void Updater::reportResult() {
    if (!reportsResult_) return;
    reportsResult_ = false;
    switch (phase_.kind) {
    case Phase::Kind::ready:
        show(text("Morvanel %@ is ready and will install when you quit.", {phase_.manifest->version}));
        break;
    case Phase::Kind::failed: show(phase_.message); break;
    case Phase::Kind::upToDate: show(text("Morvanel %@ is up to date.", {env_.version})); break;
    default: break;
    }
}

// MARK: - Check

void Updater::latestManifest(std::function<void(std::optional<UpdateManifest>, std::optional<UpdateError>)> done) {
    QNetworkRequest request(QUrl(QString::fromStdString(urlFor("latest.json"))));
    request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromStdString(userAgent()));
    request.setTransferTimeout(int(env_.manifestTimeout.count()));
    QNetworkReply* reply = session_->get(request);
    // The network layer is asked to read no further ahead than its small buffer, and this side takes the body piece
    // by piece up to its cap. Qt keeps to that buffer only while this thread takes the pieces in time: a server that
    // sends faster than a starved main thread reads (a local one, on a machine whose cores are all busy) can make
    // Qt's network thread hold more before the abort gets through.
    reply->setReadBufferSize(kReplyBufferBytes);
    struct Body {
        QByteArray bytes;
        bool oversize = false;
    };
    auto body = std::make_shared<Body>();
    const auto take = [reply, body] {
        while (!body->oversize && reply->bytesAvailable() > 0) {
            const QByteArray piece = reply->read(kReplyBufferBytes);
            if (piece.isEmpty()) break;
            if (body->bytes.size() + piece.size() > kMaxManifestBytes) {
                body->oversize = true;
                body->bytes.clear();
                reply->abort();
                break;
            }
            body->bytes += piece;
        }
    };
    connect(reply, &QNetworkReply::readyRead, this, take);
    connect(reply, &QNetworkReply::finished, this, [reply, body, take, done = std::move(done)] {
        reply->deleteLater();
        if (reply->error() == QNetworkReply::NoError) take();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // A reply that is not HTTP reads as not responding, not as an error of the server: Qt's HTTP layer gives
        // a status line it cannot read as the connection closing, with no status, like a broken connection.
        if (!body->oversize && (isTransportError(reply->error()) || !status.isValid()))
            return done(std::nullopt, UpdateError{text("The update server isn't responding: %@", {failureOf(*reply)})});
        switch (status.toInt()) {
        case 200: {
            std::optional<UpdateManifest> manifest;
            if (!body->oversize)
                manifest =
                    UpdateManifest::decode(std::string_view(body->bytes.constData(), size_t(body->bytes.size())));
            if (!manifest) return done(std::nullopt, UpdateError{text("The update server sent an invalid response")});
            return done(std::move(manifest), std::nullopt);
        }
        case 404: return done(std::nullopt, std::nullopt);
        default: return done(std::nullopt, UpdateError{text("The update server returned an error")});
        }
    });
}

void Updater::checkAndDownload(uint64_t task, Done done) {
    latestManifest(
        [this, task, done = std::move(done)](std::optional<UpdateManifest> manifest, std::optional<UpdateError> error) {
            if (error) return done(std::move(error));
            if (!manifest || env_.build >= manifest->build) {
                setPhase(Phase::upToDate());
                return done(std::nullopt);
            }
            const auto key = updateKey();
            if (!key || !UpdateSignature::verify(*manifest, *key))
                return done(
                    UpdateError{text("Version %@ on the server isn't signed with the Morvanel key: not installing it",
                                     {manifest->version})});
            if (!VersionNumber::systemSatisfies(manifest->minimumSystem, env_.systemVersion()))
                return done(
                    UpdateError{text("Version %@ requires macOS %@", {manifest->version, manifest->minimumSystem})});
            setPhase(Phase::downloading(*manifest));
            download(task, std::move(*manifest), std::move(done));
        });
}

void Updater::download(uint64_t task, UpdateManifest manifest, Done done) {
    const std::string archive = "Morvanel-" + std::to_string(manifest.build) + ".zip";
    // The temporary file lies in the update folder, so that it is moved into place without a copy and any
    // leftover goes with the folder at the next launch.
    auto file = std::make_shared<DownloadFile>();
    std::error_code ec;
    fs::create_directories(updateFolder(), ec);
    std::string pattern = (updateFolder() / ("." + archive + ".XXXXXX")).string();
    file->fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (file->fd < 0)
        return done(UpdateError{text("Couldn't download the update: %@", {std::string(std::strerror(errno))})});
    file->path = pattern;

    QNetworkRequest request(QUrl(QString::fromStdString(urlFor(archive))));
    request.setTransferTimeout(int(env_.archiveTimeout.count()));
    QNetworkReply* reply = session_->get(request);
    reply->setReadBufferSize(256 * 1024);
    const int64_t size = manifest.size;
    // The signed size is known before the first byte: more than that is never written, whatever the server sends.
    const auto drain = [reply, file, size] {
        char buffer[64 * 1024];
        while (!file->oversize && !file->writeError && reply->bytesAvailable() > 0) {
            const qint64 n = reply->read(buffer, sizeof buffer);
            if (n <= 0) break;
            if (n > size - file->received) {
                file->oversize = true;
                reply->abort();
                break;
            }
            if (!file->write(buffer, size_t(n))) {
                reply->abort();
                break;
            }
            file->received += n;
        }
    };
    connect(reply, &QNetworkReply::readyRead, this, drain);
    connect(reply, &QNetworkReply::finished, this,
            [this, task, reply, file, drain, manifest = std::move(manifest), done = std::move(done)]() mutable {
                reply->deleteLater();
                if (reply->error() == QNetworkReply::NoError) drain();
                file->closeFile();
                const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                // The reply, and with it the file, goes later: a failure removes the file before it is told.
                Done finish = [file, done = std::move(done)](std::optional<UpdateError> error) {
                    if (error) file->discard();
                    done(std::move(error));
                };
                if (file->writeError)
                    return finish(UpdateError{text("Couldn't download the update: %@", {*file->writeError})});
                if (!file->oversize && (isTransportError(reply->error()) || !status.isValid()))
                    return finish(UpdateError{text("Couldn't download the update: %@", {failureOf(*reply)})});
                if (status.toInt() != 200) return finish(UpdateError{text("The server didn't provide the update")});
                if (file->oversize) return finish(mismatch());
                downloaded(task, manifest, file->path, std::move(finish));
            });
}

void Updater::downloaded(uint64_t task, const UpdateManifest& manifest, const fs::path& temporary, Done done) {
    struct stat st {};
    if (::stat(temporary.c_str(), &st) != 0 || st.st_size != manifest.size) return done(mismatch());
    try {
        if (UpdateSignature::sha256(temporary) != manifest.sha256) return done(mismatch());
    } catch (const fs::filesystem_error& e) {
        return done(UpdateError{e.code().message()});
    }
    const fs::path folder = updateFolder() / std::to_string(manifest.build);
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    if (ec) return done(UpdateError{ec.message()});
    fs::rename(temporary, folder / "Morvanel.zip", ec);
    if (ec) return done(UpdateError{ec.message()});

    // Unpacking and checking run on a worker; the result comes back here unless the updater is gone.
    const fs::path app = folder / "Morvanel.app";
    auto promise = std::make_shared<QPromise<std::optional<UpdateError>>>();
    QFuture<std::optional<UpdateError>> future = promise->future();
    QThreadPool::globalInstance()->start(
        [promise, env = env_, zip = folder / "Morvanel.zip", folder, app, build = manifest.build] {
            promise->start();
            // Nothing thrown here may end the worker thread, and so the application: whatever the preparation
            // meets, the check fails with the extraction's sentence.
            std::optional<UpdateError> result;
            try {
                result = prepare(env, zip, folder, app, build);
            } catch (...) {
                result = UpdateError{text("Couldn't extract the update")};
            }
            promise->addResult(std::move(result));
            promise->finish();
        });
    future.then(this, [this, task, app, manifest, zip = folder / "Morvanel.zip",
                       done = std::move(done)](std::optional<UpdateError> error) {
        // The archive goes in the same step that stages the app: once it is gone, a quit installs the update.
        std::error_code ec;
        fs::remove(zip, ec);
        if (error) return done(std::move(error));
        staged_ = app;
        setPhase(Phase::ready(manifest));
        done(std::nullopt);
    });
}

std::optional<UpdateError> Updater::prepare(const UpdaterEnvironment& env, const fs::path& zip, const fs::path& folder,
                                            const fs::path& app, int64_t build) {
    if (!env.extract || env.extract(zip, folder)) return UpdateError{text("Couldn't extract the update")};
    const auto info = InfoPlist::readDictionary((app / "Contents/Info.plist").string());
    if (!info || info->stringValue("CFBundleIdentifier") != std::string(UpdateSignature::bundleID) ||
        info->stringValue("CFBundleVersion") != std::to_string(build))
        return UpdateError{text("The update doesn't contain Morvanel build %lld", {std::to_string(build)})};
    if (!env.signatureChecker || !env.signatureChecker->isValid(app.string()))
        return UpdateError{text("The app in the update is damaged (invalid code signature)")};
    // No quarantine mark exists here to remove.
    return std::nullopt;
}

// MARK: - Installing

bool Updater::replaceApp() {
    if (phase_.kind != Phase::Kind::ready || !staged_) return false;
    if (const auto reason = cannotUpdate()) {
        setPhase(Phase::failed(*reason));
        return false;
    }
    if (const auto failure = BundleSwap::replace(env_.bundlePath, *staged_)) {
        setPhase(Phase::failed(text("Couldn't replace %@: %@", {env_.bundlePath, *failure})));
        return false;
    }
    setPhase(Phase::installing(*phase_.manifest));
    return true;
}

void Updater::installAndRestart() {
    if (!replaceApp()) return;
    const auto failure =
        env_.launchShell ? env_.launchShell(::getpid(), env_.bundlePath) : std::optional<std::string>("no shell");
    if (failure) {
        setPhase(Phase::failed(text("Update installed: reopen Morvanel by hand (%@)", {*failure})));
        return;
    }
    if (env_.terminate) env_.terminate();
}

} // namespace morvanel
