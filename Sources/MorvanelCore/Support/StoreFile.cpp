#include "MorvanelCore/Support/StoreFile.h"

#include "MorvanelCore/Support/FileBytes.h"
#include "MorvanelCore/Support/FileRename.h"
#include "MorvanelCore/Support/JsonWriter.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvanel {
namespace {

StoreFile::Seen seenAs(const struct stat& st, bool decodes) {
    StoreFile::Seen seen;
    seen.present = true;
    seen.decodes = decodes;
    seen.device = st.st_dev;
    seen.inode = st.st_ino;
    seen.size = st.st_size;
    seen.modified = st.st_mtim;
    return seen;
}

/// The file as a store reads it, without the sweep; `status` as `FileBytes::whole` gives it.
StoreFile::Contents contentsOf(const std::string& file, size_t maxBytes, std::optional<struct stat>& status) {
    StoreFile::Contents contents;
    int error = 0;
    contents.text = FileBytes::whole(file, maxBytes, status, &error);
    if (contents.text) {
        contents.present = true;
        return contents;
    }
    if (status) {
        // A folder or a device is no store; a regular file failed no call only for being too large.
        contents.present = S_ISREG(status->st_mode);
        if (!contents.present || error == 0) return contents;
    } else if (error == ENOENT || error == ENOTDIR || error == ELOOP) {
        return contents; // nothing there, or a link leading nowhere
    }
    contents.present = true;
    contents.unreadable = fmt::format("cannot read {}: {}", file, std::strerror(error != 0 ? error : EIO));
    return contents;
}

} // namespace

StoreFile::Lock::Lock(const std::string& file, std::string* error) {
    const std::string path = lockFile(file);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        if (error) *error = fmt::format("cannot open {}: {}", path, std::strerror(errno));
        return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        if (error) *error = fmt::format("cannot lock {}: {}", path, std::strerror(errno));
        ::close(fd_);
        fd_ = -1;
        return;
    }
}

StoreFile::Lock::~Lock() {
    if (fd_ >= 0) ::close(fd_); // closing releases the lock
}

bool StoreFile::Seen::stillAt(const std::string& file) const {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return !present && errno == ENOENT;
    return present && S_ISREG(st.st_mode) && st.st_dev == device && st.st_ino == inode && st.st_size == size &&
           st.st_mtim.tv_sec == modified.tv_sec && st.st_mtim.tv_nsec == modified.tv_nsec;
}

std::string StoreFile::damagedCopy(const std::string& file, int n) {
    return n <= 1 ? file + ".damaged" : fmt::format("{}.damaged-{}", file, n);
}

StoreFile::Contents StoreFile::read(const std::string& file, size_t maxBytes, std::optional<Seen>* seen) {
    discardInterruptedWrites(file);
    std::optional<struct stat> status;
    Contents contents = contentsOf(file, maxBytes, status);
    // A file that could not be read now stays unknown: the next save reads it again.
    if (seen) {
        seen->reset();
        struct stat st {};
        if (contents.unreadable.empty()) {
            if (contents.present && status)
                *seen = seenAs(*status, false);
            else if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT)
                *seen = Seen{};
        }
    }
    return contents;
}

bool StoreFile::replace(const std::string& file, const std::string& bytes, size_t maxBytes,
                        const std::function<bool(std::string_view)>& decodes, std::string* error,
                        std::optional<Seen>* seen) {
    // A file that is there but does not decode (damaged, too large, written by a newer version) is kept aside
    // instead of being replaced: loading it gave nothing, so saving over it would lose all it holds. One that cannot
    // be read now is not known to be damaged: it stays as it is, and so does everything else until it can be read.
    // Reading it back before every save would cost as much as the save itself: a file known since it was last
    // read or written is judged by what was known then.
    const auto unreadable = [&](const std::string& reason) {
        if (seen) seen->reset();
        if (error) *error = reason;
        return false;
    };
    bool damaged = false;
    if (seen && *seen && (*seen)->stillAt(file)) {
        damaged = (*seen)->present && !(*seen)->decodes;
    } else {
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0) {
            if (errno != ENOENT && errno != ENOTDIR)
                return unreadable(fmt::format("cannot read {}: {}", file, std::strerror(errno)));
        } else if (S_ISREG(st.st_mode)) {
            std::optional<struct stat> status;
            const Contents found = contentsOf(file, maxBytes, status);
            if (!found.unreadable.empty()) return unreadable(found.unreadable);
            damaged = found.tooLarge() || (found.text && !decodes(*found.text));
        }
    }
    if (damaged) {
        int failure = EEXIST;
        for (int n = 1; n <= kMaxDamagedCopies && failure == EEXIST; ++n)
            failure = FileRename::withoutReplacing(file, damagedCopy(file, n));
        if (failure != 0) {
            if (seen) seen->reset();
            if (error) *error = fmt::format("cannot move {} aside: {}", file, std::strerror(failure));
            return false;
        }
        if (seen) *seen = Seen{};
    }
    struct stat written {};
    if (!writeFileAtomically(file, bytes, error, &written)) return false;
    if (seen) *seen = seenAs(written, true);
    return true;
}

} // namespace morvanel
