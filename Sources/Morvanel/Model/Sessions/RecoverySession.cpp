#include "Morvanel/Model/Sessions/RecoverySession.h"

#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Model/Sessions/EngineJob.h"

#include <QPointer>

#include <memory>
#include <utility>

namespace morvanel {

RecoverySession::RecoverySession(LibraryStore& store, QObject* parent)
    : RecoverySession(store, UninstallDependencies::live(store.dependencies().context).engine, parent) {}

RecoverySession::RecoverySession(LibraryStore& store, EngineFactory engine, QObject* parent)
    : QObject(parent), store_(store), engine_(std::move(engine)) {}

void RecoverySession::start() {
    if (running_) return;
    running_ = true;

    std::shared_ptr<UninstallEngine> engine = engine_ ? engine_(store_.dependencies().context) : nullptr;
    QPointer<RecoverySession> self(this);
    runEngineJob(
        &store_, std::move(engine),
        [](UninstallEngine& engine) {
            // Every staging folder that no running operation holds; the engine asks for no password here.
            std::vector<OperationFailure> notes;
            engine.recoverStaging({}, notes);
            return notes;
        },
        [self](LibraryStore& store, EngineOutcome<std::vector<OperationFailure>> outcome) {
            std::vector<OperationFailure> notes =
                outcome.result ? std::move(*outcome.result) : std::vector<OperationFailure>{};
            if (!notes.empty()) {
                // The history has new records, and items may be back in their places.
                store.setHistory(store.storedHistory());
                store.scanAfterChange();
            }
            if (!self) return;
            self->running_ = false;
            const bool notesMoved = !notes.empty() || !self->notes_.empty();
            self->notes_ = std::move(notes);
            if (notesMoved) Q_EMIT self->notesChanged();
        });
}

void RecoverySession::dismiss() {
    if (notes_.empty()) return;
    notes_.clear();
    Q_EMIT notesChanged();
}

} // namespace morvanel
