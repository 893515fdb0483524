/*
 * Works out the values a table row shows and sorts by from the files the row lists, leaving aside
 * files of the product that were filtered out. Nothing is cached: each call walks the files again,
 * and comparing two rows derives the column's value for both. The row comparison goes through the
 * sort columns in turn and rests on the same values that the table displays.
 */
#include "Morvanel/Model/Library/PluginRow.h"

#include "MorvanelCore/Support/Unicode.h"
#include "MorvanelCore/Support/VersionText.h"

#include <algorithm>
#include <limits>
#include <set>

namespace morvanel {

// Microseconds are needed here: this many seconds as nanoseconds would not fit in 64 bits.
const RowDate PluginRow::distantPast{std::chrono::seconds(-62135596800LL)};

namespace {

/// The versions present among `files`, each kept once by its numbers, in the files' order (the catalogue's rule
/// for a product, over the row's files).
std::vector<std::string> distinctVersions(const std::vector<const PluginInstance*>& files) {
    // Of versions that count as equivalent, the spelling of the first file is the one kept.
    std::vector<std::string> kept;
    for (const PluginInstance* file : files) {
        if (!file->version) continue;
        const bool seen = std::any_of(kept.begin(), kept.end(),
                                      [&](const std::string& v) { return VersionText::equivalent(v, *file->version); });
        if (!seen) kept.push_back(*file->version);
    }
    return kept;
}

template <typename T>
int threeWay(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

std::vector<PluginFormat> PluginRow::formats() const {
    std::vector<PluginFormat> out;
    // Going through the formats and not the files gives the fixed order and drops repeats: two
    // files of one format yield one entry.
    for (const PluginFormat format : allCases<PluginFormat>()) {
        if (std::any_of(instances.begin(), instances.end(),
                        [&](const PluginInstance* i) { return i->format == format; }))
            out.push_back(format);
    }
    return out;
}

std::string PluginRow::versionText() const {
    const std::vector<std::string> versions = distinctVersions(instances);
    if (versions.empty()) return "—";
    std::string out = versions.front();
    for (size_t i = 1; i < versions.size(); ++i) out += " · " + versions[i];
    return out;
}

// Unknown files are ignored unless there is nothing else. In a mix the more limited class wins:
// universal with intel gives intel, universal with legacy gives legacy, and intel goes before
// legacy.
ArchClass PluginRow::arch() const {
    std::set<ArchClass> classes;
    for (const PluginInstance* file : instances)
        if (file->archClass != ArchClass::unknown) classes.insert(file->archClass);
    if (classes.empty()) return ArchClass::unknown;
    if (classes.size() == 1) return *classes.begin();
    if (classes.count(ArchClass::intel)) return ArchClass::intel;
    if (classes.count(ArchClass::legacy)) return ArchClass::legacy;
    return ArchClass::universal;
}

int64_t PluginRow::size() const {
    int64_t total = 0;
    // An overflow needs two values of the same sign, so the sign of the file's size tells which
    // limit was passed. The wrapped total is discarded by returning at once.
    for (const PluginInstance* file : instances) {
        // A sum that would not fit stays at the largest value, as the product's total does.
        if (__builtin_add_overflow(total, file->sizeBytes, &total))
            return file->sizeBytes > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return total;
}

RowDate PluginRow::modified() const {
    std::optional<RowDate> latest;
    for (const PluginInstance* file : instances) {
        if (!file->modified) continue;
        // Dates are brought to the row's precision before comparing, so differences below a
        // microsecond do not count.
        const RowDate date = std::chrono::time_point_cast<std::chrono::microseconds>(*file->modified);
        if (!latest || date > *latest) latest = date;
    }
    return latest.value_or(distantPast);
}

bool PluginRow::hasBlockingIssue() const {
    return std::any_of(instances.begin(), instances.end(), [](const PluginInstance* file) {
        return std::any_of(file->issues.begin(), file->issues.end(), isBlocking);
    });
}

std::vector<PluginInstance> PluginRow::instanceValues() const {
    std::vector<PluginInstance> out;
    out.reserve(instances.size());
    for (const PluginInstance* file : instances) out.push_back(*file);
    return out;
}

// LibraryStore::sorted has its own switch over prepared keys that must give the same order, so a
// new column or a changed rule belongs in both.
int PluginRow::compare(const PluginRow& a, const PluginRow& b, SortComparator::Column column) {
    using Column = SortComparator::Column;
    switch (column) {
    case Column::name: return Unicode::localizedStandardCompare(a.name(), b.name());
    case Column::vendor: return Unicode::localizedStandardCompare(a.vendor(), b.vendor());
    case Column::formatCount: return threeWay(a.formatCount(), b.formatCount());
    case Column::versionText: return Unicode::localizedStandardCompare(a.versionText(), b.versionText());
    case Column::arch: return threeWay(sortPosition(a.arch()), sortPosition(b.arch()));
    case Column::size: return threeWay(a.size(), b.size());
    case Column::modified: return threeWay(a.modified(), b.modified());
    }
    return 0;
}

bool PluginRow::precedes(const PluginRow& a, const PluginRow& b, const SortOrder& order) {
    // The first column that differs decides. Descending reverses the test and leaves ties false
    // both ways, as the standard sorts require.
    for (const SortComparator& comparator : order) {
        const int c = compare(a, b, comparator.column);
        if (c != 0) return comparator.ascending ? c < 0 : c > 0;
    }
    return false;
}

} // namespace morvanel
