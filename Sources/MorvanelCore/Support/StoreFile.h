#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace morvanel {

/// The one way the application's stores (the history, the test results, the kind answers) read and replace their
/// file.
struct StoreFile {
    /// Damaged copies of one store kept beside it at the most; past that a save fails rather than lose one.
    static constexpr int kMaxDamagedCopies = 1000;

    /// What a store last knew of its file, from reading or writing it: which file stood there and whether it
    /// decoded. A save that finds the same file there trusts this verdict instead of reading the file again.
    struct Seen {
        bool present = false; ///< a file stood there; false: nothing did
        bool decodes = false; ///< it decoded (its own writes always do)
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};

        /// Whether the file that stands at `file` now is the one seen, by its identity, size and date.
        bool stillAt(const std::string& file) const;
    };

    /// An exclusive lock on `lockFile(file)`, held for the object's life: a store that other processes write too
    /// reads, changes and writes its file as one step under it. Threads of one process exclude each other as well.
    class Lock {
    public:
        /// Waits for the lock, creating the folders and the lock file as needed. When it cannot be had, `held()` is
        /// false and `error` receives the reason.
        explicit Lock(const std::string& file, std::string* error = nullptr);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        bool held() const { return fd_ >= 0; }

    private:
        int fd_ = -1;
    };

    /// Where the n-th damaged copy of `file` is kept, n from 1: `<file>.damaged`, then `<file>.damaged-2`, ...
    static std::string damagedCopy(const std::string& file, int n);
    /// The file beside `file` whose lock `Lock` takes: `<file>.lock`.
    static std::string lockFile(const std::string& file) { return file + ".lock"; }

    /// What reading a store's file found: its bytes; or nothing, for a missing file or anything that is no store
    /// (a folder, a dangling link); or a file too large to be one, whose bytes are not read; or a file that is there
    /// but cannot be read now. Only bytes that were read tell whether a file is damaged.
    struct Contents {
        std::optional<std::string> text; ///< the whole file, when it was read
        bool present = false;            ///< a regular file stands there, read or not
        /// Why the file that stands there could not be read now (an input/output error, too many open files, no
        /// permission); empty otherwise. What it holds is not known: nothing may be written over it or set aside.
        std::string unreadable;

        /// A regular file too large to be read: it reads as empty, and is set aside before a save.
        bool tooLarge() const { return present && !text && unreadable.empty(); }
    };

    /// The file as `Contents`, read whole when it is a regular file of at most `maxBytes`. Temporary files of writes
    /// of it that were cut short are removed first. `seen` is set to the regular file found there (its `decodes`
    /// false, for the caller to set once it decoded the text), to "no file" when there is none, and reset when
    /// that cannot be told or the file could not be read now.
    static Contents read(const std::string& file, size_t maxBytes, std::optional<Seen>* seen);

    /// Writes `bytes` to `file` atomically, creating its folders. A regular file that is there but does not decode
    /// (its bytes were read and `decodes` says no, or it is larger than `maxBytes`) is first moved aside under a name
    /// of its own, the first free `damagedCopy`, so every damaged file is kept and none replaces an earlier one. A
    /// file that cannot be read now is neither set aside nor written over: the save fails. With `seen` holding what
    /// was known of the file, a file that is still that one is judged by it and not read; `seen` then becomes what
    /// is known after the save. Returns false with the reason in `error` when a step fails; the file then stays as
    /// it was.
    static bool replace(const std::string& file, const std::string& bytes, size_t maxBytes,
                        const std::function<bool(std::string_view)>& decodes, std::string* error = nullptr,
                        std::optional<Seen>* seen = nullptr);
};

} // namespace morvanel
