#pragma once

#include <QObject>

namespace morvanel {

/// Turns SIGTERM, SIGINT and SIGHUP into a normal quit of the application's event loop, so that what runs at quit
/// (a staged update replacing the bundle) also runs when the session ends or the process is asked to stop. The
/// handler only writes one byte to a pipe; the quit happens on the main thread.
class TerminationSignals final : public QObject {
    Q_OBJECT

public:
    /// Installs the handlers; the quit goes to the running QCoreApplication. Once per process.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    /// Whether the handlers are in place.
    bool installed() const { return installed_; }

private:
    bool installed_ = false;
};

} // namespace morvanel
