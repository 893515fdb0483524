#include "MorvanelCore/Removal/PrivilegedScript.h"

#include "MorvanelCore/Support/Localization.h"
#include "MorvanelCore/Support/PathText.h"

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

/// A script's lines, with the blocks that stop an item where a step failed.
struct Lines {
    const ShellTools& tools;
    std::vector<std::string> lines;

    void add(std::string line) { lines.push_back(std::move(line)); }
    /// Inside `if ! out=$(<step>); then`: `undo` (when given), the FAIL answer with the step's output, and the end
    /// of the item and of the `if`.
    void failed(std::string_view indent, std::string_view undo = {}) {
        if (!undo.empty()) add(fmt::format("{}  {}", indent, undo));
        add(failLine(tools, fmt::format("{}  ", indent)));
        add(fmt::format("{}  return", indent));
        add(fmt::format("{}fi", indent));
    }
    /// The item fails when anything, even a dangling link, stands at `place`.
    void failIfTaken(std::string_view place, std::string_view indent) {
        add(fmt::format("{0}if [ -e \"{1}\" ] || [ -L \"{1}\" ]; then", indent, place));
        add(fmt::format("{}  printf '%s\\n' \"FAIL $1 An item already exists at that path\"", indent));
        add(fmt::format("{}  return", indent));
        add(fmt::format("{}fi", indent));
    }
    std::string text() const {
        std::string script;
        for (const auto& line : lines) script += line + "\n";
        return script;
    }
};

std::string ids(uint32_t uid, uint32_t gid) {
    return fmt::format("{}:{}", uid, gid);
}

/// The function `own` and a line for each handover, numbered from `first`: gives the item at a path to its
/// owner, recursively, while it is still the item the engine judged. They run before the script's own items, which
/// may move what they name.
void addHandovers(Lines& script, const std::vector<PrivilegedScript::Handover>& handovers, size_t first) {
    if (handovers.empty()) return;
    const auto& tools = script.tools;
    script.add("own() {");
    script.add(fmt::format("  if [ \"$({} -- \"$2\" 2>/dev/null)\" != \"$4\" ]; then", tools.identity));
    script.add("    printf '%s\\n' \"FAIL $1 Not the item that was left there\"");
    script.add("    return");
    script.add("  fi");
    script.add(fmt::format("  if ! out=$({} -hR \"$3\" -- \"$2\" 2>&1); then", tools.chown));
    script.failed("  ");
    script.add("  printf '%s\\n' \"OK $1\"");
    script.add("}");
    for (size_t k = 0; k < handovers.size(); ++k) {
        const auto& h = handovers[k];
        script.add(fmt::format("own {} {} {} {}:{}", first + k, PrivilegedScript::quoted(h.path), ids(h.uid, h.gid),
                               h.identity.device, h.identity.inode));
    }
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
                                    uint32_t gid, const ShellTools& tools, const std::vector<Handover>& handovers) {
    // Every step is checked: one that fails answers FAIL with its reason, and nothing after it runs.
    Lines script{tools,
                 {"STAGE=" + quoted(stagingRoot), "OWNER=" + ids(uid, gid), "stage() {", "  dest=\"$STAGE/$1\""}};
    script.add(fmt::format("  if ! out=$({} -p -- \"$dest\" 2>&1); then", tools.mkdir));
    script.failed("  ");
    script.failIfTaken("$dest/$3", "  ");
    script.add(fmt::format("  if ! out=$({} -- \"$2\" \"$dest/$3\" 2>&1); then", tools.mv));
    script.failed("  ");
    script.add(fmt::format("  if ! out=$({} -hR \"$OWNER\" \"$dest\" 2>&1); then", tools.chown));
    script.failed("  ");
    script.add("  printf '%s\\n' \"OK $1\"");
    script.add("}");
    addHandovers(script, handovers, paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        script.add(fmt::format("stage {} {} {}", i, quoted(paths[i]), quoted(PathText::lastComponent(paths[i]))));
    return script.text();
}

std::string PrivilegedScript::restore(const std::vector<RestoreEntry>& entries, uint32_t uid, uint32_t gid,
                                      const ShellTools& tools, const std::vector<Handover>& handovers) {
    // Every step is checked: one that fails answers FAIL with its reason, and what the entry moved aside goes back
    // to the destination, but only where nothing stands there (a move that failed after renaming, or that left
    // part of a copy, put something there).
    // It goes back with the owner it had: handing it over may have begun.
    Lines script{tools, {"OWNER=" + ids(uid, gid), "back() {", "  if [ ! -e \"$1\" ] && [ ! -L \"$1\" ]; then"}};
    script.add(fmt::format("    if {} -- \"$2\" \"$1\" 2>/dev/null && [ -n \"$3\" ]; then", tools.mv));
    script.add(fmt::format("      {} -hR \"$3\" \"$1\" 2>/dev/null", tools.chown));
    script.add("    fi");
    script.add("  fi");
    script.add("}");
    script.add("put() {");
    script.add(fmt::format("  if ! out=$({} -p -- \"${{3%/*}}\" 2>&1); then", tools.mkdir));
    script.failed("  ");
    script.add("  if [ -n \"$5\" ]; then");
    script.add(fmt::format("    if ! out=$({} -p -- \"$5\" 2>&1); then", tools.mkdir));
    script.failed("    ");
    script.failIfTaken("$5/$6", "    ");
    script.add(fmt::format("    was=$({} -- \"$3\" 2>/dev/null)", tools.owner));
    script.add(fmt::format("    if ! out=$({} -- \"$3\" \"$5/$6\" 2>&1); then", tools.mv));
    script.failed("    ", "back \"$3\" \"$5/$6\" \"$was\"");
    script.add(fmt::format("    if ! out=$({} -hR \"$OWNER\" \"$5\" 2>&1); then", tools.chown));
    script.failed("    ", "back \"$3\" \"$5/$6\" \"$was\"");
    script.add("  fi");
    // Whatever stands at the destination now would be overwritten: the entry fails instead.
    script.failIfTaken("$3", "  ");
    script.add(fmt::format("  if ! out=$({} -- \"$2\" \"$3\" 2>&1); then", tools.mv));
    script.failed("  ", "[ -z \"$5\" ] || back \"$3\" \"$5/$6\" \"$was\"");
    script.add(fmt::format("  if ! out=$({} -hR \"$4\" \"$3\" 2>&1); then", tools.chown));
    script.failed("  ");
    script.add("  printf '%s\\n' \"OK $1\"");
    script.add("}");
    addHandovers(script, handovers, entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        script.add(fmt::format("put {} {} {} {} {} {}", i, quoted(e.source), quoted(e.destination), ids(e.uid, e.gid),
                               e.aside ? quoted(*e.aside) : std::string("''"),
                               quoted(PathText::lastComponent(e.destination))));
    }
    return script.text();
}

std::string PrivilegedScript::prepare(const std::vector<std::string>& folders, uint32_t uid, uint32_t gid,
                                      const ShellTools& tools) {
    // A folder that stands there goes first only when it is a real folder with nothing in it (one made by root
    // before a script that ended early handed it over); anything else stays, and the folder fails.
    Lines script{tools, {"OWNER=" + ids(uid, gid), "prepare() {"}};
    script.add("  if [ -e \"$2\" ] || [ -L \"$2\" ]; then");
    script.add(fmt::format("    if ! {} -- \"$2\" 2>/dev/null; then", tools.rmdir));
    script.add("      printf '%s\\n' \"FAIL $1 An item already exists at that path\"");
    script.add("      return");
    script.add("    fi");
    script.add("  fi");
    script.add(fmt::format("  if ! out=$({} -m 700 -- \"$2\" 2>&1); then", tools.mkdir));
    script.failed("  ");
    script.add(fmt::format("  if ! out=$({} -h \"$OWNER\" -- \"$2\" 2>&1); then", tools.chown));
    script.failed("  ");
    script.add("  printf '%s\\n' \"OK $1\"");
    script.add("}");
    for (size_t i = 0; i < folders.size(); ++i) script.add(fmt::format("prepare {} {}", i, quoted(folders[i])));
    return script.text();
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
