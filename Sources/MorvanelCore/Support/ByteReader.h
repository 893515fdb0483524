#pragma once

// The one way parsers of outside data (Mach-O, code signatures, bills of materials) touch bytes: every read checks
// offset + size against the data with overflow in mind, and multi-byte fields are assembled byte by byte in the
// stated byte order, never by casting file data.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace morvanel {

class ByteReader {
public:
    ByteReader() = default;
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}
    explicit ByteReader(std::span<const uint8_t> bytes) : ByteReader(bytes.data(), bytes.size()) {}

    size_t size() const { return size_; }
    const uint8_t* data() const { return data_; }

    /// Whether [offset, offset + count) lies inside the data (no overflow).
    bool has(size_t offset, size_t count) const { return offset <= size_ && count <= size_ - offset; }

    std::optional<uint8_t> u8(size_t offset) const {
        if (!has(offset, 1)) return std::nullopt;
        return data_[offset];
    }
    std::optional<uint16_t> u16be(size_t offset) const { return read<uint16_t>(offset, true); }
    std::optional<uint16_t> u16le(size_t offset) const { return read<uint16_t>(offset, false); }
    std::optional<uint32_t> u32be(size_t offset) const { return read<uint32_t>(offset, true); }
    std::optional<uint32_t> u32le(size_t offset) const { return read<uint32_t>(offset, false); }
    std::optional<uint64_t> u64be(size_t offset) const { return read<uint64_t>(offset, true); }
    std::optional<uint64_t> u64le(size_t offset) const { return read<uint64_t>(offset, false); }
    std::optional<uint32_t> u32(size_t offset, bool bigEndian) const { return read<uint32_t>(offset, bigEndian); }
    std::optional<uint64_t> u64(size_t offset, bool bigEndian) const { return read<uint64_t>(offset, bigEndian); }

    std::optional<std::span<const uint8_t>> bytes(size_t offset, size_t count) const {
        if (!has(offset, count)) return std::nullopt;
        return std::span<const uint8_t>(data_ + offset, count);
    }
    /// A reader over [offset, offset + count), or nullopt when that range is not inside the data.
    std::optional<ByteReader> sub(size_t offset, size_t count) const {
        if (!has(offset, count)) return std::nullopt;
        return ByteReader(data_ + offset, count);
    }
    /// Text up to the first NUL, at most `maxLength` bytes, and never past the end; nullopt when offset is out of
    /// range or no NUL comes within the limit and `requireTerminator` is set.
    std::optional<std::string> cString(size_t offset, size_t maxLength, bool requireTerminator = true) const {
        if (offset >= size_) return std::nullopt;
        const size_t limit = std::min(maxLength, size_ - offset);
        for (size_t i = 0; i < limit; ++i)
            if (data_[offset + i] == 0) return std::string(reinterpret_cast<const char*>(data_ + offset), i);
        if (requireTerminator) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(data_ + offset), limit);
    }

private:
    template <typename T>
    std::optional<T> read(size_t offset, bool bigEndian) const {
        if (!has(offset, sizeof(T))) return std::nullopt;
        T value = 0;
        for (size_t i = 0; i < sizeof(T); ++i) {
            const size_t at = bigEndian ? i : sizeof(T) - 1 - i;
            value = static_cast<T>((value << 8) | data_[offset + at]);
        }
        return value;
    }

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

} // namespace morvanel
