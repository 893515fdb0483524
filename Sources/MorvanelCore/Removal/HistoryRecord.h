#pragma once

#include "MorvanelCore/Support/Date.h"
#include "MorvanelCore/Support/UUID.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvanel {

/// One item a removal moved, and where it lies now.
struct TrashedItem {
    std::string originalPath;           ///< where it was, exactly as the removal was asked for it
    std::string trashPath;              ///< where it lies now: the Trash, or the staging folder
    int64_t sizeBytes = 0;              ///< allocated size when it was removed
    uint32_t ownerUID = 0;              ///< its owner then
    uint32_t ownerGID = 0;              ///< its group then
    bool restored = false;              ///< it has been put back at `originalPath`
    std::optional<int64_t> reducedSize; ///< a copy without its Intel part stands in its place, of this size

    bool operator==(const TrashedItem&) const = default;
};

/// One removal in the history: what moved, so that it can be put back.
struct HistoryRecord {
    UUID id;
    Date date;
    std::string title;
    std::vector<TrashedItem> items; ///< sorted by original path when the record is made

    /// Every item is back in place (also true without items).
    bool isFullyRestored() const;
    /// The space the removal freed: the items' sizes less the sizes of the reduced copies left in their place.
    int64_t totalSize() const;
    /// Applies to this record what changed from `before` to `now`, two states of its items (in the same order)
    /// as one operation saw them: the items it put back and the places it moved items to. Every other field stays
    /// as it is here, and an item that is back here is never marked removed again. Items are matched by
    /// `originalPath`; one this record lacks is left out.
    void applyChanges(const HistoryRecord& before, const HistoryRecord& now);

    bool operator==(const HistoryRecord&) const = default;
};

} // namespace morvanel

template <>
struct std::hash<morvanel::TrashedItem> {
    size_t operator()(const morvanel::TrashedItem& item) const noexcept;
};

template <>
struct std::hash<morvanel::HistoryRecord> {
    size_t operator()(const morvanel::HistoryRecord& record) const noexcept;
};
