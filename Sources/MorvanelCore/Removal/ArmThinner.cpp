#include "MorvanelCore/Removal/ArmThinner.h"

#include "MorvanelCore/MachO/MachOReader.h"
#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Platform/SignatureChecker.h"
#include "MorvanelCore/Removal/FileCopy.h"
#include "MorvanelCore/Removal/ReductionError.h"
#include "MorvanelCore/Support/Localization.h"
#include "MorvanelCore/Support/PathText.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvanel {

namespace {

constexpr uint32_t kCpuTypeArm64 = 0x0100000C;
constexpr uint32_t kCpuTypeX86 = 7;
constexpr uint32_t kCpuArchAbi64 = 0x01000000;
constexpr uint32_t kSubtypeMask = 0xFFFFFF;
constexpr uint32_t kSubtypeArm64e = 2;
/// Folders nested deeper than this below a plug-in are not entered.
constexpr int kMaxDepth = 128;

/// Closes a descriptor and removes the temporary file on every way out of `thin`.
struct ThinCleanup {
    std::string temporary;
    int input = -1;
    int output = -1;
    ~ThinCleanup() {
        if (input >= 0) ::close(input);
        if (output >= 0) ::close(output);
        ::unlink(temporary.c_str());
    }
};

void collectFiles(const std::string& folder, int depth, std::vector<std::string>& out) {
    if (depth > kMaxDepth) return;
    auto names = FileProbe::listing(folder);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode))
            out.push_back(path);
        else if (S_ISDIR(st.st_mode))
            collectFiles(path, depth + 1, out);
    }
}

} // namespace

FileError FileError::writeNoPermission(const std::string& path) {
    return FileError(Kind::writeNoPermission, EACCES,
                     tr("You don't have permission to save the file “%@” in the folder “%@”.",
                        PathText::lastComponent(path), PathText::lastComponent(PathText::deletingLastComponent(path))));
}

FileError FileError::readCorruptFile(const std::string& path) {
    return FileError(
        Kind::readCorruptFile, EIO,
        tr("The file “%@” couldn't be opened because it isn't in the correct format.", PathText::lastComponent(path)));
}

FileError FileError::posix(int code, const std::string& path) {
    if (code == 0) code = EIO;
    return FileError(
        Kind::posix, code,
        tr("The operation on “%@” couldn't be completed: %@", PathText::lastComponent(path), std::strerror(code)));
}

std::optional<ArmThinner::Kept> ArmThinner::arm(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto slices = MachOReader::fatSlices(path);
    if (!slices) return std::nullopt;
    const bool hasIntel = std::any_of(slices->begin(), slices->end(),
                                      [](const FatSlice& s) { return (s.cpuType & ~kCpuArchAbi64) == kCpuTypeX86; });
    if (!hasIntel) return std::nullopt;
    const auto keep = std::find_if(slices->begin(), slices->end(), [](const FatSlice& s) {
        return s.cpuType == kCpuTypeArm64 && (s.subtype & kSubtypeMask) != kSubtypeArm64e;
    });
    if (keep == slices->end()) return std::nullopt;
    // The size as the file's attributes tell it now; the table was checked against the size when it was read.
    if (::lstat(path.c_str(), &st) != 0 || st.st_size < 0 || uint64_t(st.st_size) < keep->size) return std::nullopt;
    return Kept{*keep, int64_t(uint64_t(st.st_size) - keep->size)};
}

std::vector<std::string> ArmThinner::files(const std::string& path) {
    std::vector<std::string> out;
    collectFiles(path, 0, out);
    return out;
}

int64_t ArmThinner::intelBytes(const std::string& path) {
    int64_t total = 0;
    for (const std::string& file : files(path))
        if (const auto kept = arm(file)) total += kept->removed;
    return total;
}

int64_t ArmThinner::thin(const std::string& path) {
    const auto kept = arm(path);
    if (!kept) return 0;
    return thin(path, *kept);
}

int64_t ArmThinner::thin(const std::string& path, const Kept& keep) {
    ThinCleanup files{path + ".arm"};
    ::unlink(files.temporary.c_str()); // a stale temporary file from an earlier run is replaced
    files.output = ::open(files.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (files.output < 0) throw FileError::writeNoPermission(files.temporary);
    files.input = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (files.input < 0) throw FileError::writeNoPermission(path);

    FileCopy::copyRange(files.input, keep.slice.offset, files.output, keep.slice.size, path);

    struct stat st {};
    if (::fstat(files.input, &st) != 0) throw FileError::posix(errno, path);
    if (::fchmod(files.output, st.st_mode & 07777) != 0) throw FileError::posix(errno, files.temporary);
    ::close(files.output);
    files.output = -1;
    if (::rename(files.temporary.c_str(), path.c_str()) != 0) throw FileError::posix(errno, path);
    return keep.removed;
}

int64_t ArmThinner::reducedCopy(const std::string& source, const std::string& destination,
                                const SignatureChecker& signatures) {
    FileCopy::makeFolders(PathText::deletingLastComponent(destination));
    // Each universal executable is thinned as it is copied: the copy gets its arm64 slice alone, written once,
    // exactly as `thin` would leave it (the slice's bytes, the file's permissions, a new modification date).
    // Only files below the plug-in count, as `files` and `intelBytes` see them: a plug-in that is one plain file
    // has nothing to thin, so its copy and its measure agree.
    std::atomic<int64_t> removed{0};
    FileCopy::copyItem(source, destination, [&](const std::string& file) -> std::optional<FileCopy::Part> {
        if (file == source) return std::nullopt;
        const auto kept = arm(file);
        if (!kept) return std::nullopt;
        removed += kept->removed;
        return FileCopy::Part{kept->slice.offset, kept->slice.size};
    });
    if (removed < 1) throw ReductionError(tr("There's no Intel part to remove"));
    if (!signatures.isValid(destination)) throw ReductionError(tr("Its signature doesn't verify: left as it is"));
    const struct timespec now[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    if (::utimensat(AT_FDCWD, destination.c_str(), now, AT_SYMLINK_NOFOLLOW) != 0)
        throw FileError::posix(errno, destination);
    return FileProbe::allocatedSize(destination);
}

} // namespace morvanel
