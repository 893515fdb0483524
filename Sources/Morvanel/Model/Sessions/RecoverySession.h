#pragma once

#include "Morvanel/Model/Sessions/UninstallSession.h"
#include "MorvanelCore/Removal/OperationFailure.h"

#include <QObject>

#include <vector>

namespace morvanel {

class LibraryStore;

/// Puts in order, when the application starts, what removals, Intel-part removals and restores that ended early (a
/// crash, a kill, a history that could not be written) left behind, as far as that needs no administrator password:
/// an item that reached the Trash is recorded in the history, an item left in a staging folder goes back to its
/// place where this user can put it back as it was, else to the Trash with a record. What needs the password waits
/// for the next operation. The work runs off the main thread; the session is confined to it.
class RecoverySession : public QObject {
    Q_OBJECT

public:
    using EngineFactory = UninstallDependencies::EngineFactory;

    /// With the running machine's engine, over the store's path context.
    explicit RecoverySession(LibraryStore& store, QObject* parent = nullptr);
    RecoverySession(LibraryStore& store, EngineFactory engine, QObject* parent = nullptr);

    bool isRunning() const { return running_; }
    /// What the last recovery did, item by item: the path and one sentence, as a removal's result lists them. Empty
    /// until a recovery that found something has ended, and once dismissed.
    const std::vector<OperationFailure>& notes() const { return notes_; }

    /// Whether `note` tells of something that could not be put in order (an item left where it lies or no longer
    /// found, a history that could not be written), as against an item put back in its place or recorded in the
    /// history, which needs nothing more of the user.
    static bool isFault(const OperationFailure& note);

    /// Starts a recovery; nothing while one runs. When it has found something, the history is read again and the
    /// library scanned (also when this session is gone by then); then `notes` says what it did.
    void start();
    /// Forgets the notes: the user has read them.
    void dismiss();

Q_SIGNALS:
    void notesChanged();

private:
    LibraryStore& store_;
    EngineFactory engine_;
    bool running_ = false;
    std::vector<OperationFailure> notes_;
};

} // namespace morvanel
