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

std::optional<std::string> StoreFile::read(const std::string& file, size_t maxBytes, std::optional<Seen>* seen) {
    discardInterruptedWrites(file);
    std::optional<struct stat> status;
    auto text = FileBytes::whole(file, maxBytes, status);
    if (seen) {
        seen->reset();
        struct stat st {};
        if (status && S_ISREG(status->st_mode))
            *seen = seenAs(*status, false);
        else if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT)
            *seen = Seen{};
    }
    return text;
}

bool StoreFile::replace(const std::string& file, const std::string& bytes, size_t maxBytes,
                        const std::function<bool(std::string_view)>& decodes, std::string* error,
                        std::optional<Seen>* seen) {
    // A file that is there but does not decode (damaged, too large, written by a newer version, unreadable) is
    // kept aside instead of being replaced: loading it gave nothing, so saving over it would lose all it holds.
    // Reading it back before every save would cost as much as the save itself: a file known since it was last
    // read or written is judged by what was known then.
    bool damaged = false;
    if (seen && *seen && (*seen)->stillAt(file)) {
        damaged = (*seen)->present && !(*seen)->decodes;
    } else {
        struct stat st {};
        if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            const auto text = FileBytes::whole(file, maxBytes);
            damaged = !text || !decodes(*text);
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
