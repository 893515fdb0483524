#pragma once

#include "Morvanel/Model/Sessions/UninstallSession.h"
#include "MorvanelCore/Removal/HistoryRecord.h"
#include "MorvanelCore/Support/UUID.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace morvanel {

class LibraryStore;

/// The model behind the history sheet, confined to the main thread: puts the items of one recorded removal back
/// from the Trash through a removal engine made for it, one restore at a time, and says how it went. The history
/// itself is the store's; the session reads it again each time it is asked to and after every restore.
class HistorySession : public QObject {
    Q_OBJECT

public:
    using EngineFactory = UninstallDependencies::EngineFactory;

    /// With the running machine's engine: the user's Trash, the password prompt, the signature checker.
    explicit HistorySession(LibraryStore& store, QObject* parent = nullptr);
    /// With `engine` making the engine of each restore, over the store's path context.
    HistorySession(LibraryStore& store, EngineFactory engine, QObject* parent = nullptr);

    LibraryStore& store() const { return store_; }
    /// The record being restored; present from the request until the history has been read again.
    const std::optional<UUID>& busy() const { return busy_; }
    /// The sentence that reports the last restore; absent while one runs and before the first.
    const std::optional<QString>& outcome() const { return outcome_; }

    /// Replaces the store's history by what the history file holds now.
    void reload();
    /// Puts back every item of `record` that is not restored yet, off the main thread; nothing while a restore
    /// runs. When the engine is done, also when this session is gone by then, the history is read again and the
    /// library scanned; then `busy` clears and `outcome` says how it went. `completion` runs on the main thread
    /// after that; never after the session is gone.
    void restore(const HistoryRecord& record, std::function<void()> completion = {});

Q_SIGNALS:
    void busyChanged();
    void outcomeChanged();

private:
    LibraryStore& store_;
    EngineFactory engine_;
    std::optional<UUID> busy_;
    std::optional<QString> outcome_;
};

} // namespace morvanel
