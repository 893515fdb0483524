#include "MorvanelCore/MachO/LoadCommands.h"

#include "MorvanelCore/MachO/MachOReader.h"

#include <fmt/format.h>

namespace morvanel {

namespace {

std::nullopt_t stop(std::string& failure, std::string where) {
    failure = std::move(where);
    return std::nullopt;
}

} // namespace

std::optional<LoadCommands> LoadCommands::read(const Read& read, uint64_t base, uint64_t limit, std::string& failure) {
    const auto head = read(base, kHeaderSize64);
    if (!head) return stop(failure, "the Mach-O header can't be read");
    const ByteReader header(*head);
    const auto magic = header.u32be(0);
    LoadCommands out;
    size_t headerSize = 0;
    if (magic == MachOReader::kMagic32Swapped || magic == MachOReader::kMagic64Swapped) {
        headerSize = *magic == MachOReader::kMagic32Swapped ? kHeaderSize32 : kHeaderSize64;
    } else if (magic == MachOReader::kMagic32 || magic == MachOReader::kMagic64) {
        out.bigEndian = true;
        headerSize = *magic == MachOReader::kMagic32 ? kHeaderSize32 : kHeaderSize64;
    } else {
        return stop(failure, "the image does not begin with a Mach-O header");
    }
    if (header.size() < headerSize || limit < headerSize) return stop(failure, "the Mach-O header is cut short");
    out.count = *header.u32(16, out.bigEndian);
    const uint32_t commandBytes = *header.u32(20, out.bigEndian);
    if (out.count > kMaxLoadCommands) return stop(failure, fmt::format("{} load commands exceed the limit", out.count));
    if (commandBytes > kMaxLoadCommandBytes)
        return stop(failure, fmt::format("{} bytes of load commands exceed the limit", commandBytes));
    if (commandBytes > limit - headerSize) return stop(failure, "the load commands extend past the end of the image");
    auto table = read(base + headerSize, commandBytes);
    if (!table || table->size() != commandBytes) return stop(failure, "the load commands can't be read");
    out.table = std::move(*table);
    return out;
}

bool LoadCommands::walk(const Visit& visit, std::string& failure) const {
    const ByteReader commands(table);
    size_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const auto cmd = commands.u32(at, bigEndian);
        const auto cmdSize = commands.u32(at + 4, bigEndian);
        if (!cmd || !cmdSize) {
            failure = fmt::format("load command {} lies past the load commands", i);
            return false;
        }
        if (*cmdSize < 8 || !commands.has(at, *cmdSize)) {
            failure = fmt::format("load command {} extends past the load commands", i);
            return false;
        }
        if (!visit(i, *cmd, *commands.sub(at, *cmdSize))) return false;
        at += *cmdSize;
    }
    return true;
}

} // namespace morvanel
