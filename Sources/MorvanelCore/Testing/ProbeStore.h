#pragma once

#include "MorvanelCore/Support/StoreFile.h"
#include "MorvanelCore/Testing/ProbeResult.h"

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace morvanel {

struct PathContext;

/// A JSON file of test results keyed by plug-in path (the path text of the tested file, not its key), kept in
/// the application's folder. It holds nothing but its path: callers load, change the dictionary and save it
/// whole, or merged with what other copies of the application saved meanwhile (`Sharing`).
struct ProbeStore {
    using Results = std::map<std::string, ProbeResult>;

    /// A store file larger than this is not read (it reads as empty, and is kept aside before a save).
    static constexpr size_t kMaxFileBytes = 64u * 1024 * 1024;
    /// Deepest nesting of arrays and objects a store file may have; the form itself needs three.
    static constexpr int kMaxNesting = 16;

    std::string file; ///< absolute path of the JSON file

    /// `<home>/Library/Application Support/Morvanel/<name>.json`.
    ProbeStore(const PathContext& context, std::string_view name);
    /// The answers of kind queries ("kinds.json").
    static ProbeStore kinds(const PathContext& context);
    /// The results of interactive tests and batch checks ("probes.json").
    static ProbeStore probes(const PathContext& context);

    /// Every stored result. A missing or damaged file reads as empty: one bad entry empties it all. Throws
    /// `std::runtime_error` with the reason when the file is there but cannot be read now (an input/output error,
    /// too many open files, no permission): what it holds is not known. Temporary files that writes of this store
    /// left when they were cut short are removed. `seen`, when given, receives what was found, for the saves that
    /// follow; it is left unknown when the file could not be read.
    Results read(std::optional<StoreFile::Seen>* seen = nullptr) const;
    /// The same for showing: a file that cannot be read now reads as empty too; nothing is reported.
    Results load(std::optional<StoreFile::Seen>* seen = nullptr) const;

    /// Writes `results` whole and atomically, creating the folders. A file that is there but does not decode is
    /// never overwritten: it is first moved aside under a name of its own (`<file>.damaged`, else
    /// `<file>.damaged-2`, ...), never over an older one; one that cannot be read now is neither moved nor written
    /// over. Returns false and sets `error` when a step fails; the file is then as it was. With `seen` from the last
    /// load or save, a file still as it was then is not read again.
    bool save(const Results& results, std::string* error = nullptr,
              std::optional<StoreFile::Seen>* seen = nullptr) const;

    /// What one of several writers of the file (copies of the application on one home) knows of its own changes,
    /// so that its saves keep what the others wrote meanwhile.
    struct Sharing {
        /// Paths whose result this writer removed since it loaded the file: they stay out of the file.
        std::set<std::string> removed;
        /// The results of other writers that its last save wrote in place of its own or beside them.
        Results taken;

        /// Notes the paths that the writer's map lost, or got back, from one save to the next.
        void note(const Results& before, const Results& after);
    };

    /// Saves `results` as `save` does, merged with what other writers put in the file, under the lock of
    /// `StoreFile::lockFile(file)`. A file that is no longer the one `seen` is read (and `seen` then describes it); a
    /// file still as seen holds what the last save wrote, `sharing.taken` beside `results`. A result of that file is
    /// written in place of the one for its path in `results` when its date is later, and beside them when `results`
    /// has none for its path and `sharing.removed` does not hold it: a result is never dropped for a path the writer
    /// did not remove itself. `results` is as given on return; after a save `sharing.taken` holds the results taken.
    /// A file that cannot be read now fails the save, writing nothing and setting nothing aside: the caller keeps
    /// its results for a later save. A failed save leaves `seen` unknown, so the next one reads the file.
    bool save(Results& results, Sharing& sharing, std::string* error, std::optional<StoreFile::Seen>* seen) const;

    /// Where the first damaged file is kept by `save`.
    std::string damagedFile() const;

    /// The store's text form: pretty-printed, keys sorted, `/` as `\/`, dates in whole seconds.
    static std::string encode(const Results& results);
    /// The results of a store's text, or nullopt when any part of it does not decode.
    static std::optional<Results> decode(std::string_view text);

    bool operator==(const ProbeStore&) const = default;
};

} // namespace morvanel
