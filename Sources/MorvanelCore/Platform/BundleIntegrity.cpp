#include "MorvanelCore/Platform/BundleIntegrity.h"

#include "MorvanelCore/Platform/InfoPlist.h"
#include "MorvanelCore/Support/FileBytes.h"

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvanel {
namespace fs = std::filesystem;
namespace {

// The ELF identity that matters for running a program here: class, byte order and machine.
struct ElfIdentity {
    uint8_t elfClass = 0;
    uint8_t data = 0;
    uint16_t machine = 0;
    bool operator==(const ElfIdentity&) const = default;
};

std::optional<ElfIdentity> elfIdentity(const std::string& path) {
    const auto head = FileBytes::prefix(path, EI_NIDENT + 4);
    if (!head || head->size() < EI_NIDENT + 4) return std::nullopt;
    const auto& b = *head;
    if (b[EI_MAG0] != ELFMAG0 || b[EI_MAG1] != ELFMAG1 || b[EI_MAG2] != ELFMAG2 || b[EI_MAG3] != ELFMAG3)
        return std::nullopt;
    ElfIdentity id{b[EI_CLASS], b[EI_DATA], 0};
    // e_machine follows e_type at offset 18, in the file's byte order.
    id.machine = id.data == ELFDATA2MSB ? uint16_t((b[18] << 8) | b[19]) : uint16_t(b[18] | (b[19] << 8));
    return id;
}

const std::optional<ElfIdentity>& thisMachine() {
    static const std::optional<ElfIdentity> id = elfIdentity("/proc/self/exe");
    return id;
}

bool readable(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

} // namespace

std::optional<std::string> BundleIntegrity::fault(const fs::path& bundle) {
    const auto info = InfoPlist::readDictionary((bundle / "Contents/Info.plist").string());
    if (!info) return "Contents/Info.plist can't be read";
    const auto executable = info->stringValue("CFBundleExecutable");
    if (!executable || executable->empty() || *executable == "." || *executable == ".." ||
        executable->find('/') != std::string::npos)
        return "Contents/Info.plist names no executable";
    const fs::path program = bundle / "Contents/MacOS" / *executable;
    struct stat st {};
    if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0)
        return "Contents/MacOS/" + *executable + " is not an executable file";
    const auto identity = elfIdentity(program.string());
    if (!identity || !thisMachine() || !(*identity == *thisMachine()))
        return "Contents/MacOS/" + *executable + " is not a program for this machine";

    std::error_code ec;
    size_t entries = 0;
    fs::recursive_directory_iterator it(bundle, fs::directory_options::none, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (++entries > kMaxEntries) return "the bundle holds too many files";
        const auto status = it->symlink_status(ec);
        if (ec) break;
        if (fs::is_regular_file(status) && !readable(it->path()))
            return fs::relative(it->path(), bundle).string() + " can't be read";
    }
    if (ec) return "the bundle can't be read: " + ec.message();
    return std::nullopt;
}

} // namespace morvanel
