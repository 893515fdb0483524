#include "MorvanelCore/Platform/HostBinary.h"

#include "MorvanelCore/Support/ByteReader.h"
#include "MorvanelCore/Support/FileBytes.h"

#include <climits>
#include <cstdlib>
#include <elf.h>
#include <sys/stat.h>
#include <sys/utsname.h>

namespace morvanel {

namespace {

// The ELF header's fields that tell the machine all lie in its first 20 bytes.
constexpr size_t kHeaderBytes = 20;

#if defined(__x86_64__)
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr uint16_t kMachine = EM_386;
#elif defined(__arm__)
constexpr uint16_t kMachine = EM_ARM;
#else
constexpr uint16_t kMachine = EM_NONE; // no plug-in loads on a machine this code does not know
#endif
constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char kByteOrder = ELFDATA2MSB;
#endif

} // namespace

const std::string& HostBinary::machine() {
    static const std::string word = [] {
        utsname names{};
        return ::uname(&names) == 0 ? std::string(names.machine) : std::string();
    }();
    return word;
}

std::string HostBinary::bundleName(std::string bundle) {
    while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
    const auto slash = bundle.rfind('/');
    std::string name = slash == std::string::npos ? bundle : bundle.substr(slash + 1);
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

std::optional<std::string> HostBinary::inBundle(std::string bundle) {
    if (machine().empty()) return std::nullopt;
    while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
    const std::string folder = bundle + "/Contents/" + machine() + "-linux/";
    std::string binary = folder + bundleName(bundle) + ".so";
    if (FileBytes::isRegularFile(binary)) return binary;
    // A link to the bundle may carry another name than the bundle itself.
    char resolved[PATH_MAX];
    if (!::realpath(bundle.c_str(), resolved)) return std::nullopt;
    binary = folder + bundleName(resolved) + ".so";
    if (!FileBytes::isRegularFile(binary)) return std::nullopt;
    return binary;
}

bool HostBinary::isNativeLibrary(const std::string& file) {
    const auto bytes = FileBytes::prefix(file, kHeaderBytes);
    if (!bytes) return false;
    const ByteReader header(*bytes);
    const auto magic = header.u32be(0);
    if (!magic || *magic != 0x7F454C46 || header.u8(EI_CLASS) != kClass || header.u8(EI_DATA) != kByteOrder)
        return false;
    const bool bigEndian = kByteOrder == ELFDATA2MSB;
    const auto type = bigEndian ? header.u16be(16) : header.u16le(16);
    const auto machine = bigEndian ? header.u16be(18) : header.u16le(18);
    return kMachine != EM_NONE && type == ET_DYN && machine == kMachine;
}

bool HostBinary::loadsHere(const std::string& path) {
    struct stat status {};
    if (path.empty() || ::stat(path.c_str(), &status) != 0) return false;
    if (S_ISDIR(status.st_mode)) {
        const auto binary = inBundle(path);
        return binary && isNativeLibrary(*binary);
    }
    return S_ISREG(status.st_mode) && isNativeLibrary(path);
}

} // namespace morvanel
