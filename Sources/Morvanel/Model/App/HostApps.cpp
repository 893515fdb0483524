/*
 * Picks the known hosts out of the running applications by comparing lowercased identifier
 * beginnings, keeping the list's order and duplicates.
 */
#include "Morvanel/Model/App/HostApps.h"

#include <algorithm>
#include <cctype>

namespace morvanel {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter matters: tolower is undefined for negative values other than
    // EOF.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

} // namespace

std::vector<std::string> HostApps::running() {
    return running(RunningApplications::list());
}

std::vector<std::string> HostApps::running(const std::vector<RunningApplication>& applications) {
    std::vector<std::string> names;
    for (const RunningApplication& app : applications) {
        if (!app.bundleIdentifier) continue;
        const std::string id = lower(*app.bundleIdentifier);
        // rfind from position 0 can match only at the start, so "com.bitwig.studio" matches
        // "com.bitwig." but "org.com.bitwig.x" doesn't.
        const bool isHost = std::any_of(prefixes.begin(), prefixes.end(),
                                        [&id](std::string_view prefix) { return id.rfind(lower(prefix), 0) == 0; });
        if (isHost) names.push_back(app.localizedName.value_or(*app.bundleIdentifier));
    }
    return names;
}

} // namespace morvanel
