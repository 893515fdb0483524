#include "MorvanelCore/Catalogue/PluginScanner.h"

#include "MorvanelCore/Catalogue/FileProbe.h"
#include "MorvanelCore/Support/PathText.h"
#include "MorvanelCore/Support/Unicode.h"

#include <algorithm>
#include <sys/stat.h>
#include <unordered_set>

namespace morvanel {

std::vector<PluginScanner::Found> PluginScanner::discover(const PathContext& context) {
    std::vector<Found> found;
    std::unordered_set<std::string> seen; // exact texts, shared by every table entry of this discovery
    for (const auto& location : context.formatLocations()) {
        walk(location.path, 0, [&](const std::string& child) {
            if (!location.extensions.count(Unicode::lowercased(PathText::extension(child)))) return false;
            if (seen.insert(child).second) found.push_back({child, location});
            return true; // a plug-in, or one already found: never entered
        });
    }
    return found;
}

void PluginScanner::walk(const std::string& folder, int depth,
                         const std::function<bool(const std::string&)>& visit) {
    auto names = FileProbe::listing(folder);
    // Plain string order; two names with one composed form (or both not UTF-8) keep a fixed order by their bytes.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        if (Unicode::plainLess(a, b)) return true;
        return !Unicode::plainLess(b, a) && a < b;
    });
    for (const auto& name : names) {
        if (name.starts_with('.')) continue;
        const std::string child = folder + "/" + name;
        if (visit(child)) continue;
        if (depth > kMaxEnteredDepth) continue;
        struct stat st {};
        if (::lstat(child.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        walk(child, depth + 1, visit);
    }
}

} // namespace morvanel
