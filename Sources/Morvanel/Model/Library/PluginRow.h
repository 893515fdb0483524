#pragma once

#include "Morvanel/Model/Library/SortComparator.h"
#include "MorvanelCore/Model/PluginProduct.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace morvanel {

/// A row's date: microseconds reach back to the year 1, where a row without any file date sorts.
using RowDate = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

/// One row of the plug-in table: a product with those of its files that pass the file filters. Every computed
/// value describes those files, not all of the product's. Cheap to copy: the product is shared with the library it
/// came from and the files point into it.
struct PluginRow {
    /// 1 January of the year 1, 00:00 UTC: the date of a row none of whose files has one.
    static const RowDate distantPast;

    std::shared_ptr<const PluginProduct> product; ///< the product as scanned, with all its files
    std::vector<const PluginInstance*> instances; ///< its files that pass the file filters, in its order; never empty

    const std::string& id() const { return product->id; }
    const std::string& name() const { return product->name; }
    const std::string& vendor() const { return product->vendor; }
    /// Each format among the files once, in the order of all formats.
    std::vector<PluginFormat> formats() const;
    int formatCount() const { return static_cast<int>(formats().size()); }
    /// One version as it is, none as "—", several joined with " · ".
    std::string versionText() const;
    ArchClass arch() const;
    int64_t size() const;
    /// The latest file date, or `distantPast` when no file has one.
    RowDate modified() const;
    /// Some file has an issue that keeps it from loading.
    bool hasBlockingIssue() const;
    /// The files as values, for the operations of the catalogue that take them so.
    std::vector<PluginInstance> instanceValues() const;

    /// Compares two rows by one column's sort value, ascending: < 0, 0 or > 0.
    static int compare(const PluginRow& a, const PluginRow& b, SortComparator::Column column);
    /// Whether `a` goes before `b` in `order` (false for rows every comparator treats as equal).
    static bool precedes(const PluginRow& a, const PluginRow& b, const SortOrder& order);
};

} // namespace morvanel
