#pragma once

#include "MorvanelCore/Removal/HistoryRecord.h"
#include "MorvanelCore/Support/StoreFile.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvanel {

struct PathContext;

/// The history of removals, `history.json` in the application's folder: one JSON array of records, newest first.
/// The store holds nothing but its path; every operation reads or writes the whole file.
struct HistoryStore {
    /// A history file larger than this is not read (it reads as empty, and is kept aside before a write).
    static constexpr size_t kMaxFileBytes = 64u * 1024 * 1024;
    /// Deepest nesting of arrays and objects a history file may have; the form itself needs three.
    static constexpr int kMaxNesting = 16;

    std::string file; ///< `<home>/Library/Application Support/Morvanel/history.json`

    explicit HistoryStore(const PathContext& context);

    /// The records as stored; a missing or damaged file reads as empty (a damaged one is kept aside by the next
    /// save). Throws `std::runtime_error` with the reason when the file is there but cannot be read now (an
    /// input/output error, too many open files, no permission): what it holds is not known, so nothing may be
    /// written over it. `seen`, when given, receives what was found, for a save that follows.
    std::vector<HistoryRecord> read(std::optional<StoreFile::Seen>* seen = nullptr) const;
    /// The same for showing: a file that cannot be read now reads as empty too; nothing is reported. What is
    /// written starts from `read`.
    std::vector<HistoryRecord> load() const;
    /// Writes the records whole and atomically, creating the folders. A file that is there but does not decode is
    /// first moved aside under a name of its own (`damagedFile()`, else `<file>.damaged-2`, ...; it may be the only
    /// note of where trashed items came from); when that move fails nothing is written. A file that cannot be read
    /// now is neither moved nor written over. Throws `std::runtime_error` with the reason; the file then stays as it
    /// was. With `seen` from a `read` just before, a file still as it was then is judged by it, not read again.
    void save(const std::vector<HistoryRecord>& records, std::optional<StoreFile::Seen>* seen = nullptr) const;
    /// Replaces the record with the same id in its place, or adds it first. The read, change and write are one
    /// step for every store of this file in this process and, through a lock file beside it, in others. Throws
    /// as `read` and `save` do; nothing is written then.
    void upsert(const HistoryRecord& record) const;
    /// Applies `change` to the record stored with `record`'s id, in its place, leaving the others as they are; when
    /// none is stored, `record` is changed so and added first. One step, and throws, as `upsert`.
    void update(const HistoryRecord& record, const std::function<void(HistoryRecord&)>& change) const;

    /// Where the first damaged file is kept.
    std::string damagedFile() const;

    static std::string encode(const std::vector<HistoryRecord>& records);
    /// The records of a history text, or nullopt when any part of it does not decode.
    static std::optional<std::vector<HistoryRecord>> decode(std::string_view text);
};

} // namespace morvanel
