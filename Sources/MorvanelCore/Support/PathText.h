#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvanel {

/// Path arithmetic on text, by the platform's path rules: components are separated by "/", trailing slashes
/// are ignored, and nothing is asked of the file system.
struct PathText {
    /// The last component: "/a/b.vst3" → "b.vst3", "/a/b/" → "b", "/" → "/", "" → "".
    static std::string lastComponent(std::string_view path);
    /// The path without its last component: "/a/b" → "/a", "/a/" → "/", "/a" → "/", "/" → "/", "a" → "".
    static std::string deletingLastComponent(std::string_view path);
    /// The text after the last "." of the last component, as written (not lowered); "" when there is none or
    /// the only dot begins the name ("/a/b.tar.gz" → "gz", "/a/.hidden" → "", "/a/b." → "").
    static std::string extension(std::string_view path);
    /// The path without "." and its extension, by the rule of `extension` ("/a/b.tar.gz" → "/a/b.tar",
    /// ".hidden" → ".hidden", "b." → "b."); a trailing slash is dropped with it.
    static std::string deletingExtension(std::string_view path);
    /// A path as plain text that names it byte for byte (not every path is UTF-8): every byte other than printable
    /// ASCII, and "%" itself, as "%" and two upper-case hexadecimal digits.
    static std::string escapedBytes(std::string_view path);
    /// The path that `escapedBytes` wrote; nullopt when `text` is not such an escape ("%" without two digits).
    static std::optional<std::string> unescapedBytes(std::string_view text);
};

} // namespace morvanel
