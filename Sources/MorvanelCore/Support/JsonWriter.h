#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace morvanel {

/// The one writer of every JSON file the application keeps (probes.json, kinds.json, audio.json,
/// history.json): two-space indentation, `"key" : value`, the keys of every object sorted by code point,
/// every `/` written as `\/`, non-ASCII text as UTF-8. Readers accept either form of the slash, which
/// any JSON parser does.
struct JsonWriter {
    /// Whether the text's arrays and objects nest at most `limit` deep (strings skipped), counted without
    /// building anything, so the readers of the stores can refuse a hostile file before the parser recurses.
    static bool nestingWithin(std::string_view text, int limit);

    /// The document as text, without a trailing line feed.
    static std::string text(const nlohmann::json& value);

    /// Writes the document atomically: parent folders created, a temporary file in the same folder
    /// written and synced, then renamed over `path`. Returns false (and leaves `path` untouched) on failure;
    /// `error` receives the reason when given.
    static bool writeFile(const std::filesystem::path& path, const nlohmann::json& value, std::string* error = nullptr);
};

/// Writes bytes atomically (parent folders, temporary file in the same folder, fsync, rename).
bool writeFileAtomically(const std::filesystem::path& path, const std::string& bytes, std::string* error = nullptr);

} // namespace morvanel
