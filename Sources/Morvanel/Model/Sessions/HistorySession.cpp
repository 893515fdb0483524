#include "Morvanel/Model/Sessions/HistorySession.h"

#include "Morvanel/Model/Inspector/InspectorTexts.h"
#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Model/Sessions/EngineJob.h"

#include <QPointer>

#include <memory>
#include <utility>

namespace morvanel {

HistorySession::HistorySession(LibraryStore& store, QObject* parent)
    : HistorySession(store, UninstallDependencies::live(store.dependencies().context).engine, parent) {}

HistorySession::HistorySession(LibraryStore& store, EngineFactory engine, QObject* parent)
    : QObject(parent), store_(store), engine_(std::move(engine)) {}

void HistorySession::reload() {
    store_.reloadHistory();
}

void HistorySession::restore(const HistoryRecord& record, std::function<void()> completion) {
    if (busy_) return; // one restore at a time
    const bool outcomeMoved = outcome_.has_value();
    busy_ = record.id;
    outcome_.reset();
    Q_EMIT busyChanged();
    if (outcomeMoved) Q_EMIT outcomeChanged();

    std::shared_ptr<UninstallEngine> engine = engine_ ? engine_(store_.dependencies().context) : nullptr;
    // The history and the library are the store's: they are brought up to date even when the session went with
    // its sheet meanwhile. The session itself is reached only while it is there.
    QPointer<HistorySession> self(this);
    runEngineJob(
        &store_, std::move(engine), [record](UninstallEngine& engine) { return engine.restore(record, std::nullopt); },
        [self, id = record.id, completion = std::move(completion)](LibraryStore& store,
                                                                   EngineOutcome<RestoreReport> outcome) {
            QString text = outcome.result ? restoreOutcome(*outcome.result) : restoreErrorOutcome(*outcome.failure);
            if (self) {
                self->busy_.reset();
                self->outcome_ = std::move(text);
            }
            // The engine stored the record again: read what it wrote, and show the plug-ins back.
            store.reloadHistory();
            for (const HistoryRecord& stored : store.history())
                if (stored.id == id) store.restored(stored);
            store.scanAfterChange();
            if (!self) return;
            Q_EMIT self->busyChanged();
            Q_EMIT self->outcomeChanged();
            if (completion) completion();
        });
}

} // namespace morvanel
