#pragma once

// Property lists from outside files (Info.plist, installer receipts), read with libplist behind a guard: libplist
// parses recursively and expands shared objects of binary lists, so a small hostile file could exhaust the stack
// or the memory. The guard checks nesting depth and the expanded size before libplist sees the bytes.

#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace morvanel {

struct PlistDeleter {
    void operator()(plist_t p) const {
        if (p) plist_free(p);
    }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistDeleter>;

struct PropertyList {
    static constexpr size_t kMaxBytes = 8u << 20;   ///< larger files are not read
    static constexpr int kMaxDepth = 128;           ///< nesting of arrays and dictionaries
    static constexpr size_t kMaxNodes = 1u << 20;   ///< values after shared objects are expanded

    /// Parses XML or binary property-list bytes; null when malformed or past a limit. `failure` says why.
    static PlistPtr parse(std::span<const uint8_t> bytes, std::string* failure = nullptr);
    /// Reads a regular file (never a FIFO or device) of at most kMaxBytes and parses it.
    static PlistPtr read(const std::string& path, std::string* failure = nullptr);

    /// The string value of `key` in a dictionary, when present and a string.
    static std::optional<std::string> string(plist_t dict, const char* key);
};

} // namespace morvanel
