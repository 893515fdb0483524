#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvanel {

/// One value of a property list, as far as the catalogue reads them: texts, numbers, truth values, lists and
/// dictionaries, dates and data.
struct PlistValue {
    enum class Type { string, integer, real, boolean, date, data, array, dictionary, other };

    Type type = Type::other;
    std::string string;  ///< for `string`, valid UTF-8 (invalid sequences replaced); for `data`, the bytes
    int64_t integer = 0; ///< for `integer` and `boolean`
    double real = 0;     ///< for `real`; for `date`, seconds since 1970-01-01 UTC
    std::vector<PlistValue> array;
    std::vector<std::pair<std::string, PlistValue>> dictionary; ///< keys valid UTF-8, each once

    bool isDictionary() const { return type == Type::dictionary; }
    /// The value under `key` of a dictionary; nullptr when absent or when this is not a dictionary.
    const PlistValue* value(std::string_view key) const;
    /// The text under `key` of a dictionary when it is a string; nullopt otherwise.
    std::optional<std::string> stringValue(std::string_view key) const;

    bool operator==(const PlistValue&) const = default;
};

/// Reads property lists (XML or binary) with libplist, bounded: the file size, the nesting depth and the
/// number of values a binary list can expand to (shared references) are capped before libplist sees the
/// bytes, so a hostile list can neither exhaust the stack nor the memory. Stateless; safe from any thread.
struct InfoPlist {
    /// A larger property list file is not read.
    static constexpr size_t kMaxFileBytes = 8u * 1024 * 1024;
    /// Lists and dictionaries nested deeper than this make the whole list unreadable.
    static constexpr int kMaxDepth = 128;
    /// The most values a list may hold once every shared reference of a binary list is expanded.
    static constexpr uint64_t kMaxValues = 1u << 20;

    /// The value of a whole property list in memory, of any top-level type; nullopt when it does not parse or
    /// passes a cap.
    static std::optional<PlistValue> parse(std::string_view bytes);
    /// The property list file at `path` when it is a regular file within `kMaxFileBytes` whose top level is a
    /// dictionary; nullopt otherwise.
    static std::optional<PlistValue> readDictionary(const std::string& path);

    /// Whether the nesting of a binary list stays within the caps (depth, expanded values, no cycles, every
    /// reference inside the file); the reason when not.
    static std::optional<std::string> binaryLimitsFault(std::string_view bytes);
    /// Whether the element nesting of an XML list stays within `kMaxDepth`; the reason when not.
    static std::optional<std::string> xmlLimitsFault(std::string_view text);
};

} // namespace morvanel
