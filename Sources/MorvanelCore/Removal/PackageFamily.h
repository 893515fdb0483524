#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace morvanel {

/// The family of packages and bundles of one product: "com.acme.synth.vst3", "com.acme.synth-aax" and
/// "com.acme.synth.pkg" share the stem "com.acme.synth".
struct PackageFamily {
    /// Lower-case words that end an identifier without naming the product.
    static const std::set<std::string, std::less<>>& suffixes();
    /// Lower-case words that may not be the last part of a stem.
    static const std::set<std::string, std::less<>>& genericStems();

    /// The family stem of a package or bundle identifier, or none when too little of it would remain.
    static std::optional<std::string> stem(std::string_view identifier);
};

} // namespace morvanel
