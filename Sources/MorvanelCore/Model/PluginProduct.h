#pragma once

#include "MorvanelCore/Model/PluginInstance.h"

#include <set>
#include <string>
#include <vector>

namespace morvanel {

/// One plug-in product with all its files, as the grouping forms it. Derived values are computed on each use.
struct PluginProduct {
    std::string id; ///< NameKey(vendor) + "/" + NameKey(name) + "/" + path of the first instance
    std::string name;
    std::string vendor;
    std::vector<PluginInstance> instances; ///< in the grouping's order

    bool operator==(const PluginProduct&) const = default;

    /// Formats present, each once, in the order of all PluginFormat cases.
    std::vector<PluginFormat> formats() const;
    int64_t totalSize() const;
    std::set<PluginKind> kinds() const;
    std::vector<std::string> distinctVersions() const;
    bool hasVersionMismatch() const;
    bool hasDuplicateFormat() const;
    bool hasIssues() const;

    static std::vector<std::string> distinctVersions(const std::vector<PluginInstance>& instances);
    static ArchClass archSummary(const std::vector<PluginInstance>& instances);
};

/// The format cleanup's rules. The model needs only which formats can stand in for one another; the rules
/// themselves join this namespace in the removal engine.
namespace FormatCleanup {
/// The formats that can stand in for one another, in order.
inline constexpr std::array<PluginFormat, 8> interchangeable{
    PluginFormat::vst3, PluginFormat::audioUnit, PluginFormat::aax,  PluginFormat::clap,
    PluginFormat::vst2, PluginFormat::lv2,       PluginFormat::rtas, PluginFormat::mas};
} // namespace FormatCleanup

} // namespace morvanel

/// Hashes every field that equality compares (the instances whole).
template <>
struct std::hash<morvanel::PluginProduct> {
    size_t operator()(const morvanel::PluginProduct& product) const noexcept;
};
