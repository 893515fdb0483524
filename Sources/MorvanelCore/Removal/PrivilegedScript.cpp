#include "MorvanelCore/Removal/PrivilegedScript.h"

#include "MorvanelCore/Support/Localization.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>

namespace morvanel {
namespace {

/// The message of a failed tool, as the answer line's last word: its control characters (line breaks among
/// them) become spaces, so the answer stays one line whatever the file name in the message holds.
std::string failLine(const ShellTools& tools, std::string_view indent) {
    return fmt::format("{}printf '%s\\n' \"FAIL $1 $(printf '%s\\n' \"$out\" | {} '[:cntrl:]' '[ *]')\"", indent,
                       tools.tr);
}

std::string ids(uint32_t uid, uint32_t gid) {
    return fmt::format("{}:{}", uid, gid);
}

/// An optional "+" or "-", then decimal digits only, within the signed 64-bit range.
std::optional<int64_t> decimal(std::string_view word) {
    bool negative = false;
    if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
        negative = word.front() == '-';
        word.remove_prefix(1);
    }
    if (word.empty()) return std::nullopt;
    for (const char c : word)
        if (c < '0' || c > '9') return std::nullopt;
    uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), magnitude);
    if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
    constexpr uint64_t kLargest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (!negative)
        return magnitude <= kLargest ? std::optional<int64_t>(static_cast<int64_t>(magnitude)) : std::nullopt;
    if (magnitude > kLargest + 1) return std::nullopt;
    return magnitude == kLargest + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
}

} // namespace

std::string PrivilegedScript::quoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::string PrivilegedScript::stage(const std::vector<std::string>& paths, const std::string& stagingRoot, uint32_t uid,
                                    uint32_t gid, const ShellTools& tools) {
    std::vector<std::string> lines = {
        "STAGE=" + quoted(stagingRoot),
        "OWNER=" + ids(uid, gid),
        "stage() {",
        "  dest=\"$STAGE/$1\"",
        fmt::format("  {} -p \"$dest\"", tools.mkdir),
        fmt::format("  if out=$({} -- \"$2\" \"$dest/\" 2>&1); then", tools.mv),
        fmt::format("    {} -hR \"$OWNER\" \"$dest\" 2>/dev/null", tools.chown),
        "    printf '%s\\n' \"OK $1\"",
        "  else",
        failLine(tools, "    "),
        "  fi",
        "}",
    };
    for (size_t i = 0; i < paths.size(); ++i) lines.push_back(fmt::format("stage {} {}", i, quoted(paths[i])));
    std::string script;
    for (const auto& line : lines) script += line + "\n";
    return script;
}

std::string PrivilegedScript::restore(const std::vector<RestoreEntry>& entries, uint32_t uid, uint32_t gid,
                                      const ShellTools& tools) {
    std::vector<std::string> lines = {
        "OWNER=" + ids(uid, gid),
        "put() {",
        fmt::format("  {} -p \"$({} \"$3\")\"", tools.mkdir, tools.dirname),
        "  if [ -n \"$5\" ]; then",
        fmt::format("    {} -p \"$5\"", tools.mkdir),
        fmt::format("    if ! out=$({} -- \"$3\" \"$5/\" 2>&1); then", tools.mv),
        failLine(tools, "      "),
        "      return",
        "    fi",
        fmt::format("    {} -hR \"$OWNER\" \"$5\" 2>/dev/null", tools.chown),
        "  fi",
        // Whatever stands at the destination now would swallow the item (mv moves into a folder) or be
        // overwritten: the entry fails instead.
        "  if [ -e \"$3\" ] || [ -L \"$3\" ]; then",
        "    printf '%s\\n' \"FAIL $1 An item already exists at that path\"",
        "    return",
        "  fi",
        fmt::format("  if out=$({} -- \"$2\" \"$3\" 2>&1); then", tools.mv),
        fmt::format("    {} -hR \"$4\" \"$3\" 2>/dev/null", tools.chown),
        "    printf '%s\\n' \"OK $1\"",
        "  else",
        fmt::format("    [ -z \"$5\" ] || {} -- \"$5/$({} \"$3\")\" \"$3\"", tools.mv, tools.basename),
        failLine(tools, "    "),
        "  fi",
        "}",
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        lines.push_back(fmt::format("put {} {} {} {} {}", i, quoted(e.source), quoted(e.destination), ids(e.uid, e.gid),
                                    e.aside ? quoted(*e.aside) : std::string("''")));
    }
    std::string script;
    for (const auto& line : lines) script += line + "\n";
    return script;
}

PrivilegedScript::Answers PrivilegedScript::parse(std::string_view output) {
    Answers answers;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        std::string_view line = output.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        size_t pos = line.find_first_not_of(' ');
        if (pos == std::string_view::npos) continue;
        size_t wordEnd = line.find(' ', pos);
        if (wordEnd == std::string_view::npos) continue; // one word only
        const std::string_view first = line.substr(pos, wordEnd - pos);
        pos = line.find_first_not_of(' ', wordEnd);
        if (pos == std::string_view::npos) continue;
        wordEnd = line.find(' ', pos);
        const std::string_view second = line.substr(pos, wordEnd == std::string_view::npos ? wordEnd : wordEnd - pos);
        const std::string_view rest = wordEnd == std::string_view::npos ? std::string_view() : line.substr(wordEnd + 1);

        const auto number = decimal(second);
        if (!number) continue;
        if (first == "OK")
            answers[*number] = std::nullopt;
        else if (first == "FAIL")
            answers[*number] = rest.empty() ? tr("Move failed") : std::string(rest);
    }
    return answers;
}

} // namespace morvanel
