#include "MorvanelCore/Support/ProbeLines.h"

namespace morvanel {

std::string ProbeLines::line(std::string_view keyword, std::string_view argument) {
    std::string out;
    out.reserve(keyword.size() + 1 + argument.size());
    out.append(keyword).append(" ").append(argument);
    return out;
}

std::optional<ProbeLines::Split> ProbeLines::split(std::string_view line) {
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    line.remove_prefix(start);
    const size_t space = line.find(' ');
    Split out{line.substr(0, space), std::nullopt};
    if (space != std::string_view::npos && space + 1 < line.size()) out.argument = line.substr(space + 1);
    return out;
}

} // namespace morvanel
