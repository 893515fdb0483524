#pragma once

#include "MorvanelCore/Model/PluginInstance.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvanel {

/// One item in the AAX plug-in folders that is not a plug-in: a support component, a link, or a folder that holds
/// nothing. A plain value, identified by its path; equality covers every field.
struct AAXLeftover {
    /// What the item is. Cases in order: component, link (with its resolved target), empty folder.
    struct Kind {
        enum class Case { component, link, emptyFolder };
        Case is = Case::component;
        std::optional<std::string> target; ///< a link's fully resolved target; absent when it does not resolve

        static Kind component() { return {Case::component, std::nullopt}; }
        static Kind link(std::optional<std::string> target) { return {Case::link, std::move(target)}; }
        static Kind emptyFolder() { return {Case::emptyFolder, std::nullopt}; }

        bool operator==(const Kind&) const = default;
    };

    std::string path; ///< as built from the folder path and the entry names
    Kind kind;
    int64_t sizeBytes = 0;
    std::vector<PluginInstance> neededBy; ///< the installed AAX plug-ins that may need it; empty for a folder

    const std::string& id() const { return path; }
    /// The last path component: the name shown in lists.
    std::string name() const;

    bool operator==(const AAXLeftover&) const = default;
};

} // namespace morvanel

template <>
struct std::hash<morvanel::AAXLeftover> {
    size_t operator()(const morvanel::AAXLeftover& leftover) const noexcept;
};
