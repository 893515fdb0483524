#include "MorvanelCore/Platform/HostBinary.h"

#include "MorvanelCore/Support/ByteReader.h"
#include "MorvanelCore/Support/FileBytes.h"
#include "MorvanelCore/Support/RegularFile.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <elf.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <type_traits>

namespace morvanel {

namespace {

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
constexpr bool kWide = sizeof(void*) == 8;
constexpr unsigned char kClass = kWide ? ELFCLASS64 : ELFCLASS32;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char kByteOrder = ELFDATA2MSB;
#endif
constexpr bool kBigEndian = kByteOrder == ELFDATA2MSB;

// The shapes of this machine's class; fields are read from the file's bytes at their offsets, never cast.
using Header = std::conditional_t<kWide, Elf64_Ehdr, Elf32_Ehdr>;
using ProgramHeader = std::conditional_t<kWide, Elf64_Phdr, Elf32_Phdr>;
using Dynamic = std::conditional_t<kWide, Elf64_Dyn, Elf32_Dyn>;

/// How much of the dynamic section is looked through for its flags: far more than any linker writes.
constexpr size_t kMaxDynamicBytes = 1 << 20;
/// How much of it one read takes.
constexpr size_t kDynamicChunk = 256 * sizeof(Dynamic);

/// The unsigned field of `size` bytes at `offset`, in this machine's byte order.
std::optional<uint64_t> fieldAt(const ByteReader& bytes, size_t offset, size_t size) {
    switch (size) {
    case 2:
        if (auto v = kBigEndian ? bytes.u16be(offset) : bytes.u16le(offset)) return *v;
        return std::nullopt;
    case 4:
        if (auto v = bytes.u32(offset, kBigEndian)) return *v;
        return std::nullopt;
    case 8:
        if (auto v = bytes.u64(offset, kBigEndian)) return *v;
        return std::nullopt;
    default: return std::nullopt;
    }
}

/// Whether the dynamic section at [offset, offset + size) of `file` carries the flag of a position-independent
/// executable (DF_1_PIE in its DT_FLAGS_1 entry; the last such entry before DT_NULL counts, as for the loader);
/// none when it cannot be read.
std::optional<bool> flagsAnExecutable(const RegularFile& file, uint64_t offset, uint64_t size) {
    uint64_t flags = 0;
    size = std::min<uint64_t>(size, kMaxDynamicBytes);
    for (uint64_t done = 0; done + sizeof(Dynamic) <= size;) {
        const auto chunk =
            file.read(offset + done, static_cast<size_t>(std::min<uint64_t>(kDynamicChunk, size - done)));
        if (!chunk) return std::nullopt;
        const ByteReader entries(*chunk);
        size_t at = 0;
        for (; at + sizeof(Dynamic) <= entries.size(); at += sizeof(Dynamic)) {
            const auto tag = fieldAt(entries, at + offsetof(Dynamic, d_tag), sizeof(Dynamic::d_tag));
            const auto value = fieldAt(entries, at + offsetof(Dynamic, d_un.d_val), sizeof(Dynamic::d_un.d_val));
            if (!tag || !value) return std::nullopt;
            if (*tag == DT_NULL) return (flags & DF_1_PIE) != 0;
            if (*tag == DT_FLAGS_1) flags = *value;
        }
        if (at == 0) break; // the file ends here
        done += at;
    }
    return (flags & DF_1_PIE) != 0;
}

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
    if (kMachine == EM_NONE) return false;
    const auto opened = RegularFile::open(file);
    if (!opened) return false;
    const auto headerBytes = opened->read(0, sizeof(Header));
    if (!headerBytes) return false;
    const ByteReader header(*headerBytes);
    const auto magic = header.u32be(0);
    if (!magic || *magic != 0x7F454C46 || header.u8(EI_CLASS) != kClass || header.u8(EI_DATA) != kByteOrder)
        return false;
    if (fieldAt(header, offsetof(Header, e_type), sizeof(Header::e_type)) != ET_DYN ||
        fieldAt(header, offsetof(Header, e_machine), sizeof(Header::e_machine)) != kMachine)
        return false;

    // A program linked as position-independent code is of the same type as a library. The loader tells them
    // apart by the flag the linker sets on such a program, not by its request for an interpreter (PT_INTERP):
    // libc.so.6 has one, can be run, and loads as a library; /bin/true is refused.
    const auto tableAt = fieldAt(header, offsetof(Header, e_phoff), sizeof(Header::e_phoff));
    const auto entrySize = fieldAt(header, offsetof(Header, e_phentsize), sizeof(Header::e_phentsize));
    const auto entries = fieldAt(header, offsetof(Header, e_phnum), sizeof(Header::e_phnum));
    if (!tableAt || entrySize != sizeof(ProgramHeader) || !entries) return false;
    const auto tableBytes = opened->read(*tableAt, static_cast<size_t>(*entries) * sizeof(ProgramHeader));
    if (!tableBytes || tableBytes->size() != *entries * sizeof(ProgramHeader)) return false;
    const ByteReader table(*tableBytes);
    for (size_t at = 0; at < table.size(); at += sizeof(ProgramHeader)) {
        if (fieldAt(table, at + offsetof(ProgramHeader, p_type), sizeof(ProgramHeader::p_type)) != PT_DYNAMIC) continue;
        const auto offset = fieldAt(table, at + offsetof(ProgramHeader, p_offset), sizeof(ProgramHeader::p_offset));
        const auto size = fieldAt(table, at + offsetof(ProgramHeader, p_filesz), sizeof(ProgramHeader::p_filesz));
        if (!offset || !size) return false;
        const auto executable = flagsAnExecutable(*opened, *offset, *size);
        return executable && !*executable;
    }
    return false; // nothing to link: the loader refuses an object without a dynamic section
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
