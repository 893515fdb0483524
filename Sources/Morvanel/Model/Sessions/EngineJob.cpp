/*
 * Turns what an engine operation threw into a plain value that can be handed to another thread,
 * and that value into a sentence for the user.
 */
#include "Morvanel/Model/Sessions/EngineJob.h"

#include "Morvanel/Model/Text/Texts.h"
#include "MorvanelCore/Platform/PrivilegedRunner.h"

namespace morvanel {

EngineFailure EngineFailure::of(const std::exception& error) {
    if (const auto* privileged = dynamic_cast<const PrivilegedError*>(&error))
        return {privileged->isCancelled(), privileged->message()};
    return {false, error.what()};
}

EngineFailure EngineFailure::ofCurrentException() {
    try {
        // Rethrowing recovers the exception's type; with none being handled, it would end the
        // program.
        throw;
    } catch (const std::exception& error) {
        return of(error);
    } catch (...) {
        return {false, "Unknown error."};
    }
}

QString EngineFailure::sentence(std::string_view whenCancelled, std::string_view whenFailed) const {
    return cancelled ? localized(whenCancelled) : localized(whenFailed, {message});
}

} // namespace morvanel
