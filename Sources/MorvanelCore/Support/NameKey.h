#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace morvanel {

/// The comparison form of vendor and product names, and the product name without its format tags.
/// Stateless; safe from any thread.
struct NameKey {
    /// A format tag at the end of a name, with what may surround it ("Synth (AU)", "Synth_64bit",
    /// "Synth VST Plugin"). Matched case-insensitively. The tag is cut only where it stands apart: after a
    /// separator (white space, "_", "-", ".", "(", "[") or at a case boundary, where a lower-case letter
    /// (with any marks it carries, as in a decomposed "CaféVST3") is followed by the tag in capitals
    /// ("SynthVST3"). A name that merely ends in a tag's letters ("Plateau", "Tau") keeps them, so different
    /// products are not taken for one.
    static constexpr std::string_view formatSuffix =
        "(?:[\\s_\\-.(\\[]+|(?-i:(?<=\\p{Ll}\\p{M}{0,8})(?=VST3|VST2|VST|AU|AAX|CLAP|X64|64[\\s\\-]?BIT)))"
        "(vst3|vst2|vst|au|aax|clap|x64|64[\\s\\-]?bit)([\\s_\\-]+plug-?in)?[\\s)\\]]*$";

    /// Tags removed from one name at most. Real names carry two or three ("Synth x64 VST3 (AU)"); the bound
    /// keeps a hostile name of thousands of tags from costing one search of the whole name per tag.
    static constexpr int kMaxStrippedTags = 16;

    /// The fold key: case, diacritics and width folded, lower case, letters and numbers only. May be empty.
    static std::string make(std::string_view text);
    /// The name without trailing format tags; a name that is nothing but a tag stays whole.
    static std::string stripFormatSuffix(std::string_view name);
    /// The key without the longest vendor key (of more than two characters) that it begins with and that is
    /// shorter than it.
    static std::string withoutVendorPrefix(std::string_view key, const std::vector<std::string>& vendorKeys);
    /// The same, the vendor keys taken in the set's order.
    static std::string withoutVendorPrefixIn(std::string_view key, const std::set<std::string>& vendorKeys);
};

} // namespace morvanel
