#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morvanel {

/// The comparison form of a path: NFC, then lower case. Two paths are the same file for the system when their
/// keys are equal. A byte that is not part of valid UTF-8 keeps a character of its own in the key, so the key is
/// always valid UTF-8 and names that differ in such bytes stay apart.
struct PathKey {
    static std::string make(std::string_view path);

    /// A hash of `make(path)`, computed without building the key when the path is ASCII. Equal keys give equal
    /// hashes; the hash is not stable across versions and is never stored.
    static uint64_t hash(std::string_view path);
    /// The same hash, of a key already made.
    static uint64_t hashOfKey(std::string_view key);
    /// Whether `make(path) == key`, without building the key when the path is ASCII.
    static bool matches(std::string_view key, std::string_view path);
};

} // namespace morvanel
