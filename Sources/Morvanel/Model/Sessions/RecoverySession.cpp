#include "Morvanel/Model/Sessions/RecoverySession.h"

#include "Morvanel/Model/Library/LibraryStore.h"
#include "Morvanel/Model/Sessions/EngineJob.h"
#include "MorvanelCore/Support/Localization.h"

#include <QPointer>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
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
    struct Recovered {
        std::vector<OperationFailure> notes;
        LibraryStore::HistoryReading history; ///< read after the recovery, when it found something
    };
    runEngineJob(
        &store_, std::move(engine),
        [history = store_.historyStore()](UninstallEngine& engine) {
            // Every staging folder that no running operation holds; the engine asks for no password here.
            Recovered recovered;
            engine.recoverStaging({}, recovered.notes);
            // The history has new records: read here, a long one costs the main thread nothing.
            if (!recovered.notes.empty()) recovered.history = LibraryStore::readHistory(history);
            return recovered;
        },
        [self](LibraryStore& store, EngineOutcome<Recovered> outcome) {
            std::vector<OperationFailure> notes;
            if (outcome.result && !outcome.result->notes.empty()) {
                notes = std::move(outcome.result->notes);
                // Items may be back in their places, or gone to the Trash.
                store.applyHistory(std::move(outcome.result->history));
                store.scanAfterChange();
            }
            if (!self) return;
            self->running_ = false;
            const bool notesMoved = !notes.empty() || !self->notes_.empty();
            self->notes_ = std::move(notes);
            if (notesMoved) Q_EMIT self->notesChanged();
        });
}

bool RecoverySession::isFault(const OperationFailure& note) {
    // The engine's notes of items it put in order, as it words them; every other note is a fault.
    static const std::array<std::string, 4> done = {
        morvanel::tr("Left by an interrupted operation: put back in its place"),
        morvanel::tr("Left by an interrupted operation: moved to the Trash, restore it from History"),
        morvanel::tr("Left by an interrupted operation in the Trash: restore it from History"),
        morvanel::tr("Found after an interrupted operation: moved to the Trash, restore it from History"),
    };
    return std::find(done.begin(), done.end(), note.message) == done.end();
}

void RecoverySession::dismiss() {
    if (notes_.empty()) return;
    notes_.clear();
    Q_EMIT notesChanged();
}

} // namespace morvanel
