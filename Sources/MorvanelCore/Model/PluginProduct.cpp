/*
 * Derives a product's summary values from its list of instances, rescanning the list on each call,
 * so a change to the instances shows at once and nothing needs refreshing. The version mismatch
 * test rests on the distinct versions, which the static form can also compute for a list that is
 * not a whole product. Nothing here modifies the product.
 */
#include "MorvanelCore/Model/PluginProduct.h"

#include "MorvanelCore/Support/VersionText.h"

#include <algorithm>
#include <limits>

namespace morvanel {

// Walking the formats rather than the instances gives both the fixed order and the uniqueness:
// CLAP, VST3, CLAP comes out as VST3, CLAP.
std::vector<PluginFormat> PluginProduct::formats() const {
    std::vector<PluginFormat> out;
    for (const auto format : allCases<PluginFormat>()) {
        if (std::any_of(instances.begin(), instances.end(), [&](const auto& i) { return i.format == format; }))
            out.push_back(format);
    }
    return out;
}

int64_t PluginProduct::totalSize() const {
    int64_t total = 0;
    for (const auto& i : instances) {
        // Sizes are read from the file system; a sum that would not fit stays at the largest value.
        if (__builtin_add_overflow(total, i.sizeBytes, &total))
            return i.sizeBytes > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return total;
}

// An empty set means that no instance has an interchangeable format, which includes a product
// without instances; a set holding just unknown can mean that such a format is there but no kind
// was recorded.
std::set<PluginKind> PluginProduct::kinds() const {
    const auto interchangeable = [](PluginFormat f) {
        return std::find(FormatCleanup::interchangeable.begin(), FormatCleanup::interchangeable.end(), f) !=
               FormatCleanup::interchangeable.end();
    };
    // Formats that cannot stand in for a plug-in (drivers, hosts' own bundles) say nothing about what it
    // does.
    if (std::none_of(instances.begin(), instances.end(), [&](const auto& i) { return interchangeable(i.format); }))
        return {};
    std::set<PluginKind> out;
    for (const auto& i : instances) out.insert(i.kinds.begin(), i.kinds.end());
    if (out.empty()) out.insert(PluginKind::unknown);
    return out;
}

// The first spelling met stands for all later equivalent ones, so the result follows the list's
// order. Instances without a version are skipped and can't cause a mismatch.
std::vector<std::string> PluginProduct::distinctVersions(const std::vector<PluginInstance>& list) {
    std::vector<std::string> kept;
    for (const auto& i : list) {
        if (!i.version) continue;
        const bool seen = std::any_of(kept.begin(), kept.end(),
                                      [&](const std::string& v) { return VersionText::equivalent(v, *i.version); });
        if (!seen) kept.push_back(*i.version);
    }
    return kept;
}

std::vector<std::string> PluginProduct::distinctVersions() const {
    return distinctVersions(instances);
}

bool PluginProduct::hasVersionMismatch() const {
    return distinctVersions().size() > 1;
}

bool PluginProduct::hasDuplicateFormat() const {
    std::set<PluginFormat> seen;
    for (const auto& i : instances)
        if (!seen.insert(i.format).second) return true;
    return false;
}

bool PluginProduct::hasIssues() const {
    return std::any_of(instances.begin(), instances.end(), [](const auto& i) { return !i.issues.empty(); });
}

// Unknown is ignored as long as another class is present. In a mixed list Intel wins, then legacy:
// universal with Intel gives Intel, while ARM with universal, the only mix left at the end, gives
// universal.
ArchClass PluginProduct::archSummary(const std::vector<PluginInstance>& list) {
    std::set<ArchClass> classes;
    for (const auto& i : list)
        if (i.archClass != ArchClass::unknown) classes.insert(i.archClass);
    if (classes.empty()) return ArchClass::unknown;
    if (classes.size() == 1) return *classes.begin();
    if (classes.count(ArchClass::intel)) return ArchClass::intel;
    if (classes.count(ArchClass::legacy)) return ArchClass::legacy;
    return ArchClass::universal;
}

} // namespace morvanel
