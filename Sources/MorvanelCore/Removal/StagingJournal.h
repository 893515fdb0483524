#pragma once

#include "MorvanelCore/Support/UUID.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvanel {

/// The note an operation of the removal engine keeps in its staging folder of every item it moves there (written
/// before the item moves) and of every item it moves to the Trash, so that a later engine can tell what a run that
/// ended early (a crash, a kill) left behind and where each item belongs. One line of JSON per note, appended.
/// While its operation runs the folder is locked; a folder that holds a journal and whose lock is free belongs to
/// a run that ended.
class StagingJournal {
public:
    /// The most bytes and lines a journal may have, and the deepest nesting of a line, to be read.
    static constexpr size_t kMaxFileBytes = 64u * 1024 * 1024;
    static constexpr size_t kMaxLines = 1u << 20;
    static constexpr int kMaxNesting = 4;

    enum class Kind {
        item,     ///< an item of the user's on its way to the Trash or back to its place
        replaced, ///< what stood at `originalPath` before a restore put an item there: it goes to the Trash
        scratch,  ///< a copy the engine made for itself: it is removed
    };

    struct Entry {
        Kind kind = Kind::item;
        std::string place;        ///< where it lies in the staging folder (absolute)
        std::string originalPath; ///< where it was, and where it belongs
        int64_t sizeBytes = 0;
        uint32_t ownerUID = 0;
        uint32_t ownerGID = 0;
        std::optional<int64_t> reducedSize;   ///< the size of the reduced copy meant for `originalPath`
        std::optional<std::string> trashPath; ///< where it went from the staging folder, once it went

        bool operator==(const Entry&) const = default;
    };

    struct Contents {
        std::string title;          ///< the title of the operation's history record
        std::optional<UUID> record; ///< the history record a restore works on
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

    private:
        int fd_ = -1;
    };

    /// A journal of the operation titled `title` (of the record `record`, for a restore) in `staging`. Nothing is
    /// made before the first `add`.
    StagingJournal(std::string staging, std::string title, std::optional<UUID> record = std::nullopt);
    StagingJournal(const StagingJournal&) = delete;
    StagingJournal& operator=(const StagingJournal&) = delete;
    ~StagingJournal();

    /// Appends `entries`, creating and locking the staging folder and starting the journal first. Throws
    /// `std::system_error` when that cannot be done: nothing may then be moved there.
    void add(const std::vector<Entry>& entries);
    /// Notes that the item at `place` went on to `trashPath`. A failure to write is ignored: the item lies in the
    /// Trash, whose own record names its place.
    void movedOn(const std::string& place, const std::string& trashPath) noexcept;
    /// Removes the journal once the history holds what it listed, and releases the lock.
    void close() noexcept;

    const std::string& staging() const { return staging_; }

    /// The journal file of `staging`.
    static std::string fileIn(const std::string& staging);
    /// The journal of `staging`; nullopt when there is none or it does not decode.
    static std::optional<Contents> read(const std::string& staging);
    /// The lock of `staging` when no operation holds it; nullopt while one does (or the folder cannot be opened).
    static std::optional<Lock> claim(const std::string& staging);

private:
    void append(const nlohmann::json& line);

    std::string staging_;
    std::string title_;
    std::optional<UUID> record_;
    int fd_ = -1; ///< the journal, open for appending once started
    std::optional<Lock> lock_;
};

} // namespace morvanel
