#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvanel {

/// Version texts as plug-ins and installers write them: whether one is usable, which token of it is the
/// version, and how two versions compare. Stateless; safe from any thread.
struct VersionText {
    struct Cleaned {
        std::optional<std::string> value;
        bool wasPlaceholder = false; ///< the text was a build placeholder or held no number at all
        bool operator==(const Cleaned&) const = default;
    };

    /// A build setting's name: capitals and digits with at least one underscore.
    static constexpr std::string_view placeholderPattern = "^[A-Z0-9]*_[A-Z0-9_]*$";
    /// One version token, such as "1.2.3", "v2.0" or "3.1.4-beta2".
    static constexpr std::string_view tokenPattern = "^[vV]?\\d+(\\.\\d+)+[0-9A-Za-z.\\-]*$";

    /// The usable version in a text, or why there is none.
    static Cleaned clean(const std::optional<std::string>& text);
    /// Whether `a` comes before `than` by numeric parts; false when either has none.
    static bool isOlder(std::string_view a, std::string_view than);
    /// Whether the numeric parts of both are equal (two texts without any are equivalent).
    static bool equivalent(std::string_view a, std::string_view b);

    /// The version token of a trimmed text: the first white-space separated piece that looks like a dotted
    /// version, or the whole text.
    static std::string versionToken(std::string_view trimmed);
    /// The numbers of the first run of digits and dots, without trailing zeros ("1.2.0" gives 1, 2).
    static std::vector<int64_t> numericParts(std::string_view text);
};

} // namespace morvanel
