#pragma once

#include "MorvanelCore/Model/PluginKind.h"

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace morvanel {

/// What a VST3 bundle's "moduleinfo.json" tells: its name, its vendor and whether its classes are instruments
/// or effects. The file is searched as text, not parsed as JSON, so a file that is not strict JSON still
/// tells what it holds. Stateless; safe from any thread.
struct ModuleInfo {
    std::optional<std::string> name;
    std::optional<std::string> vendor;
    std::set<PluginKind> kinds;

    /// A larger file is not read.
    static constexpr size_t kMaxFileBytes = 1024 * 1024;

    static constexpr std::string_view namePattern = R"re("Name"\s*:\s*"([^"]+)")re";
    static constexpr std::string_view vendorPattern = R"re("Vendor"\s*:\s*"([^"]+)")re";
    static constexpr std::string_view subCategoriesPattern = R"re("Sub Categories"\s*:\s*\[([^\]]*)\])re";

    /// The module information of the bundle at `bundle`: "Contents/Resources/moduleinfo.json", else
    /// "Contents/moduleinfo.json"; nullopt when neither is a readable regular file within `kMaxFileBytes`.
    static std::optional<ModuleInfo> read(const std::string& bundle);
    /// The module information in the bytes of one file (invalid UTF-8 replaced).
    static ModuleInfo fromText(std::string_view bytes);
    /// The kinds named by the sub-category lists of a text: a list holding the element "Instrument" gives
    /// `instrument`, else one holding "Fx" gives `effect`.
    static std::set<PluginKind> kindsIn(std::string_view text);

    bool operator==(const ModuleInfo&) const = default;
};

} // namespace morvanel
