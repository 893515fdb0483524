#pragma once

#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Support/UUID.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvanel {

/// The note an operation of the removal engine keeps in its staging folder of every item it moves, written and
/// synced to the disk before each move (with where the item goes: the Trash reserves its place first), and
/// followed by a note that the move was made. A later engine tells from it what a run that ended early (a crash,
/// a kill) left behind and where each item belongs, by looking where the item of each noted move really is. One
/// line of JSON per note, appended. While its operation runs the folder is locked; a folder whose lock is free
/// belongs to a run that ended.
class StagingJournal {
public:
    /// The most bytes and lines a journal may have, and the deepest nesting of a line, to be read.
    static constexpr size_t kMaxFileBytes = 64u * 1024 * 1024;
    static constexpr size_t kMaxLines = 1u << 20;
    static constexpr int kMaxNesting = 4;
    /// How often the folder is made again when another engine removed the emptied `Staging` folder meanwhile.
    static constexpr int kMaxCreateAttempts = 20;

    enum class Kind {
        item,     ///< an item of the user's on its way to the Trash or back to its place
        replaced, ///< what stood at `originalPath` before a restore put an item there: it goes to the Trash
        scratch,  ///< a copy the engine made for itself: it is removed
    };

    /// One move of an item, noted before it is made.
    struct Move {
        std::string from;
        std::string to;          ///< empty when the Trash could not tell the place beforehand
        bool intoTrash = false;  ///< `to` is a place the Trash reserved
        bool outOfTrash = false; ///< `from` is the item's place in the Trash (or where a removal left it)
        /// Where a move across file systems makes its copy, beside `to`, to rename it there once complete; the
        /// source is then set aside under the same name beside `from` and removed. Empty for a rename only.
        std::string via;
        /// The item at `from` when the move was noted (the journal looks it up), so that another item at either end
        /// is never taken for it; absent when nothing stood there.
        std::optional<FileProbe::Identity> identity;

        bool operator==(const Move&) const = default;
    };

    struct Entry {
        Kind kind = Kind::item;
        std::string place;        ///< where it lies in the staging folder (absolute); empty when it never does
        std::string originalPath; ///< where it was, and where it belongs
        int64_t sizeBytes = 0;
        uint32_t ownerUID = 0;
        uint32_t ownerGID = 0;
        std::optional<int64_t> reducedSize; ///< the size of the reduced copy meant for `originalPath`
        std::vector<Move> moves;            ///< its moves in the order they were noted; written along with the entry
        bool described = true;              ///< false when only its moves could be read: size and owner unknown
        std::vector<std::string> reached;   ///< where its notes of finished moves say it went, in their order
        bool movesLost = false;       ///< a note of its moves could not be read whole, or none at all: it is looked for
                                      ///< at every place the journal names for it
        std::optional<uint32_t> mode; ///< its permission bits when it was noted, where known

        bool operator==(const Entry&) const = default;
    };

    struct Contents {
        std::optional<std::string> title; ///< absent when the first line cannot be read
        std::optional<UUID> record;       ///< the history record a restore works on
        std::optional<UUID> writes;       ///< the id of the history record a removal writes when it ends
        std::vector<Entry> entries;
    };

    /// Holds the lock of a staging folder while it lives.
    class Lock {
    public:
        explicit Lock(int fd) : fd_(fd) {}
        Lock(Lock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
        Lock& operator=(Lock&& other) noexcept;
        Lock(const Lock&) = delete;
        ~Lock();
        int fd() const { return fd_; }

    private:
        int fd_ = -1;
    };

    /// A journal of the operation titled `title` (of the record `record`, for a restore; writing the record
    /// `writes`, for a removal) in `staging`. Nothing is made before the first note.
    StagingJournal(std::string staging, std::string title, std::optional<UUID> record = std::nullopt,
                   std::optional<UUID> writes = std::nullopt);
    StagingJournal(const StagingJournal&) = delete;
    StagingJournal& operator=(const StagingJournal&) = delete;
    ~StagingJournal();

    /// Goes on with the journal of an ended run in `staging`, whose lock the caller has claimed; a missing journal
    /// is started anew with `title` and `record`. Never fails here: a note that cannot be written throws later.
    static std::unique_ptr<StagingJournal> resume(const std::string& staging, Lock lock, const std::string& title,
                                                  std::optional<UUID> record, std::optional<UUID> writes);

    /// Appends `entries`, each followed by its moves (with the identity of what stands at each move's start), and
    /// syncs them to the disk; creates and locks the staging folder and starts the journal first. Throws
    /// `std::system_error` when that cannot be done: nothing may then be moved.
    void add(const std::vector<Entry>& entries);
    /// Notes that the item of `originalPath` is about to make `move`, synced; throws as `add` does, and the move
    /// must then not be made.
    void intent(Kind kind, const std::string& originalPath, const Move& move);
    /// Notes that the item of `originalPath` reached `to`. A failure to write is ignored: where the item lies is
    /// what counts, and its intent names that place.
    void done(Kind kind, const std::string& originalPath, const std::string& to) noexcept;
    /// Ends the journal: when the staging folder holds nothing but the journal, removes both (and `Staging` when
    /// it is left empty); otherwise keeps it for a later run to read. Releases the lock.
    void close() noexcept;
    /// Releases the lock and keeps the journal whatever the folder holds: what it lists is not recorded yet.
    void keep() noexcept;

    const std::string& staging() const { return staging_; }

    /// The journal file of `staging`.
    static std::string fileIn(const std::string& staging);
    /// The journal of `staging`, with every line that can be read (of its first `kMaxFileBytes` bytes); nullopt
    /// when there is none. A note of a move read only in part still tells the places it names.
    static std::optional<Contents> read(const std::string& staging);
    /// The lock of `staging` when no operation holds it; nullopt while one does (or the folder cannot be opened).
    static std::optional<Lock> claim(const std::string& staging);

private:
    void start();
    void writeHead();
    void append(const std::string& lines, bool sync);

    std::string staging_;
    std::string title_;
    std::optional<UUID> record_;
    std::optional<UUID> writes_;
    int fd_ = -1;       ///< the journal, open for appending once started
    bool torn_ = false; ///< the last write stopped inside a line: the next note starts on a line of its own
    std::optional<Lock> lock_;
};

} // namespace morvanel
