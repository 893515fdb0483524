#pragma once

#include "Morvanel/Model/App/AppUpdater.h"
#include "Morvanel/Model/Update/UpdaterEnvironment.h"
#include "MorvanelCore/Update/UpdateManifest.h"

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace morvanel {

/// An error of the update cycle with the message the user reads.
struct UpdateError {
    std::string message;
    bool operator==(const UpdateError&) const = default;
};

/// Keeps the running application up to date: checks the update server after launch and on a schedule, verifies
/// the signed manifest, downloads and checks the archive, stages the unpacked application, and puts it in place
/// of the running bundle when the application quits or on "Restart Now". Main thread only.
class Updater final : public AppUpdater {
    Q_OBJECT

public:
    /// Where the cycle stands.
    struct Phase {
        enum class Kind { downloading, ready, installing, failed, idle, checking, upToDate };
        Kind kind = Kind::idle;
        std::optional<UpdateManifest> manifest; ///< for downloading, ready, installing
        std::string message;                    ///< for failed

        static Phase idle() { return {}; }
        static Phase checking() { return {Kind::checking, std::nullopt, {}}; }
        static Phase upToDate() { return {Kind::upToDate, std::nullopt, {}}; }
        static Phase downloading(UpdateManifest m) { return {Kind::downloading, std::move(m), {}}; }
        static Phase ready(UpdateManifest m) { return {Kind::ready, std::move(m), {}}; }
        static Phase installing(UpdateManifest m) { return {Kind::installing, std::move(m), {}}; }
        static Phase failed(std::string message) { return {Kind::failed, std::nullopt, std::move(message)}; }
        bool operator==(const Phase&) const = default;
    };

    /// The update manifest is read up to this size: the reading stops there, whatever the server sends.
    static constexpr int64_t kMaxManifestBytes = 1024 * 1024;
    /// What the network layer holds of a reply before this side has read it.
    static constexpr int64_t kReplyBufferBytes = 64 * 1024;
    static constexpr std::chrono::seconds kFirstCheck{10};
    static constexpr std::chrono::seconds kTimerInterval{600};
    static constexpr std::chrono::seconds kCheckInterval{21'600};
    static constexpr std::chrono::seconds kRetryInterval{1'800};

    explicit Updater(UpdaterEnvironment environment = UpdaterEnvironment::live(), QObject* parent = nullptr);
    ~Updater() override;

    // AppUpdater
    void start() override;
    bool replaceApp() override;
    std::optional<std::string> cannotUpdate() const override;
    void show(const std::string& message) override;
    void setReportsResult(bool reports) override { reportsResult_ = reports; }
    void reportResult() override;
    void check() override;
    std::optional<ReadyUpdate> readyUpdate() const override;
    void installAndRestart() override;

    const Phase& phase() const { return phase_; }
    std::optional<Date> lastCheck() const { return lastCheck_; }
    bool reportsResult() const { return reportsResult_; }
    const std::optional<std::filesystem::path>& staged() const { return staged_; }
    /// Whether a check is running.
    bool checkRunning() const { return task_.has_value(); }

    const std::string& version() const { return env_.version; }
    int64_t build() const { return env_.build; }
    /// The value of the request header "User-Agent" of the manifest request.
    std::string userAgent() const;
    /// The update server's base address now: MORVANEL_SERVER when it is an http or https address, else the
    /// default.
    std::string server() const;
    /// "Library/Application Support/Morvanel/Update" in the home folder.
    std::filesystem::path updateFolder() const;

    /// Puts the presenter of the "Software Update" alert in place (the window does, with a modal alert).
    void setPresenter(std::function<void(const std::string&)> presenter) { env_.presenter = std::move(presenter); }

Q_SIGNALS:
    void lastCheckChanged();

private:
    using Done = std::function<void(std::optional<UpdateError>)>;

    void tick();
    void setPhase(Phase phase);
    void finishCheck(uint64_t task, std::optional<UpdateError> error);
    void checkAndDownload(uint64_t task, Done done);
    void latestManifest(std::function<void(std::optional<UpdateManifest>, std::optional<UpdateError>)> done);
    void download(uint64_t task, UpdateManifest manifest, Done done);
    void downloaded(uint64_t task, const UpdateManifest& manifest, const std::filesystem::path& temporary, Done done);
    static std::optional<UpdateError> prepare(const UpdaterEnvironment& env, const std::filesystem::path& zip,
                                              const std::filesystem::path& folder, const std::filesystem::path& app,
                                              int64_t build);
    std::string urlFor(const std::string& component) const;
    std::optional<std::vector<uint8_t>> updateKey() const;

    UpdaterEnvironment env_;
    Phase phase_;
    std::optional<Date> lastCheck_;
    std::optional<std::filesystem::path> staged_;
    std::optional<uint64_t> task_; ///< the running check, by number; absent when none runs
    uint64_t nextTask_ = 1;
    bool started_ = false;
    bool reportsResult_ = false;
    QNetworkAccessManager* session_ = nullptr; ///< a child of this object
};

} // namespace morvanel
