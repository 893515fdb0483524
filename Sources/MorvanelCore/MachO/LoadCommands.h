#pragma once

#include "MorvanelCore/Support/ByteReader.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvanel {

/// The load commands of one thin Mach-O image, read with their counts capped and every command checked to lie
/// inside the table. Failures say where reading stopped ("load command 3 extends past the load commands").
struct LoadCommands {
    static constexpr size_t kHeaderSize32 = 28;
    static constexpr size_t kHeaderSize64 = 32;
    static constexpr uint32_t kMaxLoadCommands = 4096;
    static constexpr uint32_t kMaxLoadCommandBytes = 1u << 20;

    /// Reads up to `count` bytes at `offset` of the file; fewer at its end.
    using Read = std::function<std::optional<std::vector<uint8_t>>(uint64_t offset, size_t count)>;
    /// Called with each command's index, type and whole bytes (its 8-byte head included); false stops the walk
    /// (the visitor says why in the walk's `failure`).
    using Visit = std::function<bool(uint32_t index, uint32_t command, const ByteReader& bytes)>;

    bool bigEndian = false;
    uint32_t count = 0;
    std::vector<uint8_t> table; ///< the load commands, after the header

    /// The header and load commands of the image at [base, base + limit) of a file, or nullopt with `failure` set.
    static std::optional<LoadCommands> read(const Read& read, uint64_t base, uint64_t limit, std::string& failure);

    /// Walks the commands in order: true when every command was visited; false with `failure` set when a command
    /// does not fit the table or `visit` stopped the walk.
    bool walk(const Visit& visit, std::string& failure) const;
};

} // namespace morvanel
