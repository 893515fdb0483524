#include "MorvanelCore/Platform/BundleSwap.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvanel {
namespace fs = std::filesystem;
namespace {

std::string systemError(int error) {
    return std::strerror(error);
}

bool isFolder(const fs::path& path, int& error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        error = errno;
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = ENOTDIR;
        return false;
    }
    return true;
}

int exchange(const fs::path& a, const fs::path& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

void syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// A new, empty folder beside `installed` with a hidden name of its own.
std::optional<fs::path> folderBeside(const fs::path& installed, int& error) {
    std::string pattern = (installed.parent_path() / ("." + installed.filename().string() + ".update-XXXXXX"));
    if (!::mkdtemp(pattern.data())) {
        error = errno;
        return std::nullopt;
    }
    return fs::path(pattern);
}

} // namespace

std::optional<std::string> BundleSwap::copyTree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return from.string() + ": " + systemError(errno);
    if (S_ISLNK(st.st_mode)) {
        const auto target = fs::read_symlink(from, ec);
        if (!ec) fs::create_symlink(target, to, ec);
    } else if (S_ISREG(st.st_mode)) {
        fs::copy_file(from, to, fs::copy_options::none, ec);
        if (!ec && ::chmod(to.c_str(), st.st_mode & 07777) != 0) ec.assign(errno, std::generic_category());
    } else if (S_ISDIR(st.st_mode)) {
        if (::mkdir(to.c_str(), 0700) != 0 && errno != EEXIST) return to.string() + ": " + systemError(errno);
        for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
            if (auto failure = copyTree(it->path(), to / it->path().filename())) return failure;
        if (!ec && ::chmod(to.c_str(), st.st_mode & 07777) != 0) ec.assign(errno, std::generic_category());
    } else {
        return from.string() + ": not a folder, file or link";
    }
    if (ec) return from.string() + ": " + ec.message();
    return std::nullopt;
}

std::optional<std::string> BundleSwap::replace(const fs::path& installed, const fs::path& staged) {
    int error = 0;
    if (!isFolder(installed, error) || !isFolder(staged, error)) return systemError(error);

    error = exchange(staged, installed);
    fs::path oldTree = staged;
    if (error == EXDEV) {
        const auto beside = folderBeside(installed, error);
        if (!beside) return systemError(error);
        // The copy goes into the fresh folder, which then takes the installed bundle's place; its own modes
        // come from the staged bundle.
        std::error_code ec;
        if (auto failure = copyTree(staged, *beside)) {
            fs::remove_all(*beside, ec);
            return failure;
        }
        error = exchange(*beside, installed);
        if (error != 0) {
            fs::remove_all(*beside, ec);
            return systemError(error);
        }
        oldTree = *beside;
        fs::remove_all(staged, ec); // the staged copy is done with
    } else if (error != 0) {
        return systemError(error);
    }
    syncFolder(installed.parent_path());
    std::error_code ec;
    fs::remove_all(oldTree, ec); // the old bundle; a failure leaves only a hidden leftover
    return std::nullopt;
}

} // namespace morvanel
