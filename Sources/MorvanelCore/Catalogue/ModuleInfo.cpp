#include "MorvanelCore/Catalogue/ModuleInfo.h"

#include "MorvanelCore/Support/FileBytes.h"
#include "MorvanelCore/Support/Regex.h"
#include "MorvanelCore/Support/Unicode.h"

namespace morvanel {
namespace {

const Regex& nameRegex() {
    static const Regex regex(ModuleInfo::namePattern, Regex::Case::sensitive);
    return regex;
}

const Regex& vendorRegex() {
    static const Regex regex(ModuleInfo::vendorPattern, Regex::Case::sensitive);
    return regex;
}

const Regex& subCategoriesRegex() {
    static const Regex regex(ModuleInfo::subCategoriesPattern, Regex::Case::sensitive);
    return regex;
}

std::optional<std::string> firstGroup(const Regex& regex, std::string_view text) {
    const auto match = regex.firstMatch(text);
    if (!match || match->groups.size() < 2) return std::nullopt;
    return match->groups[1];
}

} // namespace

std::optional<ModuleInfo> ModuleInfo::read(const std::string& bundle) {
    auto bytes = FileBytes::whole(bundle + "/Contents/Resources/moduleinfo.json", kMaxFileBytes);
    if (!bytes) bytes = FileBytes::whole(bundle + "/Contents/moduleinfo.json", kMaxFileBytes);
    if (!bytes) return std::nullopt;
    return fromText(*bytes);
}

ModuleInfo ModuleInfo::fromText(std::string_view bytes) {
    const std::string text = Unicode::lossyUTF8(bytes);
    return {firstGroup(nameRegex(), text), firstGroup(vendorRegex(), text), kindsIn(text)};
}

std::set<PluginKind> ModuleInfo::kindsIn(std::string_view bytes) {
    // Every class counts: the file's size cap bounds the work, and the one walk of the text keeps it linear.
    std::set<PluginKind> out;
    for (const Regex::Match& match : subCategoriesRegex().allMatches(bytes)) {
        const std::string list = match.groups.size() > 1 ? match.groups[1].value_or("") : "";
        if (list.find("\"Instrument\"") != std::string::npos)
            out.insert(PluginKind::instrument);
        else if (list.find("\"Fx\"") != std::string::npos)
            out.insert(PluginKind::effect);
    }
    return out;
}

} // namespace morvanel
