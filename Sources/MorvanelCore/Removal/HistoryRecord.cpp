/*
 * Answers questions about a removal from its item list, folds the outcome of one operation into
 * another copy of the record, and hashes records and items. The hashes run each field in turn
 * through one seed, so the order of fields and items counts, as it does for the defaulted
 * equality; equal values hash alike.
 */
#include "MorvanelCore/Removal/HistoryRecord.h"

#include <algorithm>
#include <functional>

namespace morvanel {
namespace {

void combine(size_t& seed, size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

} // namespace

bool HistoryRecord::isFullyRestored() const {
    return std::all_of(items.begin(), items.end(), [](const TrashedItem& item) { return item.restored; });
}

int64_t HistoryRecord::totalSize() const {
    int64_t total = 0;
    // An item of 100 bytes that left a reduced copy of 60 adds 40; without a copy it adds its full
    // 100.
    for (const auto& item : items) total += item.sizeBytes - item.reducedSize.value_or(0);
    return total;
}

void HistoryRecord::applyChanges(const HistoryRecord& before, const HistoryRecord& now) {
    // The index pairs the two snapshots, and surplus entries of the longer one are ignored. This
    // record's own items may stand in another order, hence the search by path.
    for (size_t i = 0; i < now.items.size() && i < before.items.size(); ++i) {
        const TrashedItem& was = before.items[i];
        const TrashedItem& is = now.items[i];
        const auto it = std::find_if(items.begin(), items.end(),
                                     [&](const TrashedItem& item) { return item.originalPath == is.originalPath; });
        if (it == items.end() || it->restored) continue;
        // Only a difference between the snapshots is copied, so a path the operation left alone
        // cannot overwrite a newer one here.
        if (is.trashPath != was.trashPath) it->trashPath = is.trashPath;
        if (is.restored && !was.restored) it->restored = true;
    }
}

} // namespace morvanel

size_t std::hash<morvanel::TrashedItem>::operator()(const morvanel::TrashedItem& item) const noexcept {
    size_t seed = 0;
    morvanel::combine(seed, std::hash<std::string>()(item.originalPath));
    morvanel::combine(seed, std::hash<std::string>()(item.trashPath));
    morvanel::combine(seed, std::hash<int64_t>()(item.sizeBytes));
    morvanel::combine(seed, std::hash<uint32_t>()(item.ownerUID));
    morvanel::combine(seed, std::hash<uint32_t>()(item.ownerGID));
    morvanel::combine(seed, std::hash<bool>()(item.restored));
    morvanel::combine(seed, std::hash<std::optional<int64_t>>()(item.reducedSize));
    return seed;
}

size_t std::hash<morvanel::HistoryRecord>::operator()(const morvanel::HistoryRecord& record) const noexcept {
    size_t seed = 0;
    for (const auto b : record.id.bytes) morvanel::combine(seed, b);
    morvanel::combine(seed, std::hash<int64_t>()(record.date.time_since_epoch().count()));
    morvanel::combine(seed, std::hash<std::string>()(record.title));
    for (const auto& item : record.items) morvanel::combine(seed, std::hash<morvanel::TrashedItem>()(item));
    return seed;
}
