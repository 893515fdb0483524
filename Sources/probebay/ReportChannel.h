#pragma once

// The report channel: the one way the host speaks to the application, a line per event on the standard output it
// was started with (the keywords are in ProbeLines.h).

#include <cstddef>
#include <string>
#include <string_view>

namespace morvanel::probebay {

/// The report channel: a duplicate of the standard output the host was started with; -1 before start-up.
extern int gReport;
/// The plug-in name last sent with "LOADED".
extern std::string gPluginName;

/// Writes `text` and one line feed to the report channel in one single write; the result is ignored. Every
/// control character of `text` is written as a space, so outside text (a name, a path, an error) can never
/// start a line of its own; a text too long for one atomic pipe write (4095 bytes) is cut at a character.
void sendLine(std::string_view text);

/// The report channel made from the standard output the host was started with: close-on-exec, numbered 3 or
/// above, and for a pipe non-blocking; -1 when there is no standard output.
int openReportChannel();

/// Writes `size` bytes to the report channel in one write. When a pipe is full, waits a short while for room,
/// then gives the bytes up. Async-signal-safe.
void writeReport(const char* bytes, std::size_t size);

/// The same line as `sendLine` writes (control characters to spaces, line feed added).
std::string reportLine(std::string_view text);

/// The longest start of `text` of at most `maxBytes` bytes that ends between two UTF-8 characters: a cut never
/// leaves half a character behind.
std::string_view cutAtCharacter(std::string_view text, std::size_t maxBytes);

/// Stores `name` in `gPluginName` and sends "LOADED <name>".
void reportLoaded(std::string_view name);

/// Sends "FAIL <text>" (text already translated) and ends the process with exit code 1.
[[noreturn]] void fail(std::string_view text);

/// Ends the process at once with `code`; nothing is cleaned up.
[[noreturn]] void endProcess(int code);

} // namespace morvanel::probebay
