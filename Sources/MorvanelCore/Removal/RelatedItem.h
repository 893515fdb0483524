#pragma once

#include "MorvanelCore/Model/RawEnum.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvanel {

/// The kinds of related files, in the order the review groups them and the results are sorted.
enum class RelatedKind {
    installed,
    support,
    presets,
    application,
    preferences,
    cache,
    logs,
    service,
    helper,
    userContent,
    symlink,
    receipt
};

template <>
struct RawEnumCases<RelatedKind> {
    static constexpr std::array<std::pair<RelatedKind, std::string_view>, 12> cases{{
        {RelatedKind::installed, "installed"},
        {RelatedKind::support, "support"},
        {RelatedKind::presets, "presets"},
        {RelatedKind::application, "application"},
        {RelatedKind::preferences, "preferences"},
        {RelatedKind::cache, "cache"},
        {RelatedKind::logs, "logs"},
        {RelatedKind::service, "service"},
        {RelatedKind::helper, "helper"},
        {RelatedKind::userContent, "userContent"},
        {RelatedKind::symlink, "symlink"},
        {RelatedKind::receipt, "receipt"},
    }};
};

/// The group title ("Application Support" and "Cache" are the same in every language).
std::string label(RelatedKind value);

/// How sure the search is that an item belongs to the products being removed. Ordered by raw value.
enum class Confidence { possible = 0, likely = 1, certain = 2 };

/// The case of a raw value; any other integer gives none.
std::optional<Confidence> confidenceFromRawValue(int64_t raw);
std::string label(Confidence value);

/// One file or folder found beside the products being removed. Identified by its path; equality covers every field.
struct RelatedItem {
    std::string path; ///< physical path as recorded (an installer record keeps the path as proposed)
    RelatedKind kind = RelatedKind::installed;
    Confidence confidence = Confidence::possible;
    std::vector<std::string> reasons;    ///< one sentence per distinct reason, in the order first given
    std::vector<std::string> sharedWith; ///< other products (or packages) that use it, in plain string order
    bool mayHoldUserData = false;
    int64_t sizeBytes = 0;   ///< allocated on disk; filled by the final assembly
    bool needsAdmin = false; ///< moving it needs administrator rights; filled by the final assembly

    const std::string& id() const { return path; }
    /// At least likely, shared with nothing and not apt to hold the user's own work.
    bool isSelectedByDefault() const {
        return confidence != Confidence::possible && sharedWith.empty() && !mayHoldUserData;
    }

    bool operator==(const RelatedItem&) const = default;
};

/// The related files of one search.
struct RelatedResult {
    std::vector<RelatedItem> items;               ///< by kind, then path in plain string order
    int64_t keptSharedFiles = 0;                  ///< installer-file groups left out because something else shares them
    std::vector<std::string> keptSharedWith;      ///< who shares them: product names and package identifiers, sorted
    std::vector<std::string> unreadableLocations; ///< searched places whose listing was refused, sorted

    bool operator==(const RelatedResult&) const = default;
};

} // namespace morvanel

template <>
struct std::hash<morvanel::RelatedItem> {
    size_t operator()(const morvanel::RelatedItem& item) const noexcept;
};

template <>
struct std::hash<morvanel::RelatedResult> {
    size_t operator()(const morvanel::RelatedResult& result) const noexcept;
};
