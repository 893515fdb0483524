#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>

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
    /// Appends `text` as a JSON string in this form (quoted, escaped, `/` as `\/`), for writers of large documents
    /// of a fixed shape that build their text without a document. `text` must be UTF-8.
    static void appendString(std::string& out, std::string_view text);

    /// Writes the document atomically: parent folders created, a temporary file in the same folder
    /// written and synced, then renamed over `path`. Returns false (and leaves `path` untouched) on failure;
    /// `error` receives the reason when given.
    static bool writeFile(const std::filesystem::path& path, const nlohmann::json& value, std::string* error = nullptr);
};

/// Writes bytes atomically: parent folders created, a temporary file `.<name>.XXXXXX` in the same folder written and
/// synced, renamed over `path`, then the folder synced so that the rename outlasts a crash too. While it writes it
/// holds a shared lock on the folder, so that no sweep of interrupted writes takes a temporary file in the making; when
/// the folder cannot be opened or locked, the write fails and changes nothing. Before that, when no write into the
/// folder is under way (in any process), it removes what earlier writes of `path` that were cut short left behind, as
/// `discardInterruptedWrites` does: so every file written here, whoever reads it, keeps no more than the temporary
/// files of the writes running now. `written`, when given, receives the status of the file it put at `path`.
bool writeFileAtomically(const std::filesystem::path& path, const std::string& bytes, std::string* error = nullptr,
                         struct stat* written = nullptr);

/// Removes what writes of `path` left when they were cut short between making their temporary file and renaming it
/// (a crash, a kill, a lost power): the regular files named `.<name>.` and six letters or digits in its folder, and
/// nothing else. Does nothing while a write into that folder is under way (it is not left behind, and it may be
/// this one's).
void discardInterruptedWrites(const std::filesystem::path& path);

} // namespace morvanel
