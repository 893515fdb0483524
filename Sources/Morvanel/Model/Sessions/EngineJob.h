#pragma once

// The one way the removal workflows run a blocking engine operation: on a worker of the global thread pool, with
// how it ended brought back to the main thread, to a receiver that may be gone by then (its sheet was closed).

#include "MorvanelCore/Removal/UninstallEngine.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace morvanel {

/// Why an engine operation gave no result.
struct EngineFailure {
    /// The user cancelled the administrator password prompt.
    bool cancelled = false;
    /// Otherwise what went wrong as the user reads it: the administrator script's error text for a failed script,
    /// the error's description for any other error. Empty when cancelled.
    std::string message;

    /// The failure `error` stands for: the one place that tells a cancelled password prompt from a failure.
    static EngineFailure of(const std::exception& error);
    /// The failure of the exception being handled; only inside a `catch`.
    static EngineFailure ofCurrentException();

    /// The sentence the user reads: `whenCancelled` as it is, else `whenFailed` with the message for its "%@"; both
    /// looked up as every sentence is.
    QString sentence(std::string_view whenCancelled, std::string_view whenFailed) const;

    bool operator==(const EngineFailure&) const = default;
};

/// How an engine operation ended: its result, or why there is none (exactly one of the two is present).
template <typename Result>
struct EngineOutcome {
    std::optional<Result> result;
    std::optional<EngineFailure> failure;
};

/// Calls `action(*receiver)` on the main thread, from any thread, but only while `receiver` still exists then.
/// Through the application object, which outlives every session and sheet.
template <typename Receiver, typename Action>
void onMainThread(QPointer<Receiver> receiver, Action action) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [receiver, action = std::move(action)]() mutable {
            if (receiver) action(*receiver);
        },
        Qt::QueuedConnection);
}

/// Runs `work` (blocking, returning a value, throwing as the engine does) on a worker of the global thread pool,
/// then calls `deliver(*receiver, outcome)` on the main thread, but only while `receiver` still exists: a receiver
/// destroyed meanwhile is never touched, and the outcome is dropped. `work` and `deliver` are copied to the worker;
/// they must not hold the receiver other than through a guard of their own.
template <typename Receiver, typename Work, typename Deliver>
void runEngineJob(Receiver* receiver, Work work, Deliver deliver) {
    using Result = std::decay_t<std::invoke_result_t<Work&>>;
    // Made here on the main thread, and read only back on it, where the receiver can be destroyed.
    QPointer<Receiver> guard(receiver);
    QThreadPool::globalInstance()->start([guard, work = std::move(work), deliver = std::move(deliver)]() mutable {
        EngineOutcome<Result> outcome;
        try {
            outcome.result.emplace(work());
        } catch (...) {
            outcome.failure = EngineFailure::ofCurrentException();
        }
        onMainThread(guard, [deliver = std::move(deliver), outcome = std::move(outcome)](Receiver& receiver) mutable {
            deliver(receiver, std::move(outcome));
        });
    });
}

/// The same for one operation of `engine`, a new engine made for it; no engine at all is a failure.
template <typename Receiver, typename Operation, typename Deliver>
void runEngineJob(Receiver* receiver, std::shared_ptr<UninstallEngine> engine, Operation operation, Deliver deliver) {
    runEngineJob(
        receiver,
        [engine = std::move(engine), operation = std::move(operation)]() mutable {
            if (!engine) throw std::runtime_error("No removal engine.");
            return operation(*engine);
        },
        std::move(deliver));
}

/// Executes `plan` with `engine` for a removal workflow, then calls `finish(*receiver, report, failure)` on the
/// main thread while `receiver` exists: the report, or why there is none in the workflows' own sentence.
template <typename Receiver, typename Finish>
void runUninstallPlan(Receiver* receiver, std::shared_ptr<UninstallEngine> engine, UninstallPlan plan, Finish finish) {
    runEngineJob(
        receiver, std::move(engine), [plan = std::move(plan)](UninstallEngine& engine) { return engine.execute(plan); },
        [finish = std::move(finish)](Receiver& self, EngineOutcome<UninstallReport> outcome) mutable {
            std::optional<std::string> failure;
            if (outcome.failure)
                failure = outcome.failure
                              ->sentence("Password cancelled: nothing was moved.",
                                         "The operation failed and no files were moved. %@")
                              .toStdString();
            finish(self, std::move(outcome.result), std::move(failure));
        });
}

} // namespace morvanel
