#pragma once

#include "MorvanelCore/Removal/HistoryRecord.h"
#include "MorvanelCore/Removal/OperationFailure.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace morvanel {

/// The outcome of a removal.
struct UninstallReport {
    std::optional<HistoryRecord> record;    ///< what moved; absent when nothing did
    std::vector<OperationFailure> failures; ///< in the order they arose

    bool operator==(const UninstallReport&) const = default;
};

/// The outcome of a restore.
struct RestoreReport {
    int64_t restored = 0; ///< items put back by this restore
    std::vector<OperationFailure> failures;

    bool operator==(const RestoreReport&) const = default;
};

} // namespace morvanel
