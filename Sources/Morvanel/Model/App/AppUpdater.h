#pragma once

#include <QObject>

#include <functional>
#include <optional>
#include <string>

namespace morvanel {

/// What the application's entry, menu command and update banner use of the updater. The updater implements it;
/// `NoUpdater` stands in where there is none.
class AppUpdater : public QObject {
    Q_OBJECT

public:
    /// What the banner shows of a staged update.
    struct ReadyUpdate {
        std::string version;
        std::optional<std::string> notes;

        bool operator==(const ReadyUpdate&) const = default;
    };

    using QObject::QObject;

    /// Begins the cycle of checks; called once when launching has finished.
    virtual void start() = 0;
    /// Puts a staged update in place of the application bundle; called when the application quits.
    virtual bool replaceApp() = 0;
    /// Why this copy cannot update itself, or nothing when it can.
    virtual std::optional<std::string> cannotUpdate() const = 0;
    /// Shows `message` in the "Software Update" alert.
    virtual void show(const std::string& message) = 0;
    /// Asks for the outcome of the next check (or of the staged update) to be shown in an alert.
    virtual void setReportsResult(bool reports) = 0;
    /// Shows the outcome of the last check when asked for, and clears the request.
    virtual void reportResult() = 0;
    /// Starts a check unless one runs or none may run.
    virtual void check() = 0;
    /// The staged update while the phase is ready; nothing in every other phase.
    virtual std::optional<ReadyUpdate> readyUpdate() const = 0;
    /// Installs the staged update and relaunches the application.
    virtual void installAndRestart() = 0;

Q_SIGNALS:
    /// The phase changed (and with it, possibly, `readyUpdate()`).
    void phaseChanged();
};

/// The updater of a build that has none: it never checks and says why in the menu command's alert.
class NoUpdater final : public AppUpdater {
    Q_OBJECT

public:
    using AppUpdater::AppUpdater;

    void start() override {}
    bool replaceApp() override { return false; }
    std::optional<std::string> cannotUpdate() const override;
    void show(const std::string& message) override;
    void setReportsResult(bool) override {}
    void reportResult() override {}
    void check() override {}
    std::optional<ReadyUpdate> readyUpdate() const override { return std::nullopt; }
    void installAndRestart() override {}

    /// Where `show` puts its message; the window sets it to an alert (tests read what was shown).
    std::function<void(const std::string&)> presenter;
};

} // namespace morvanel
