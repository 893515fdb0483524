#include "MorvanelCore/Catalogue/DAWPluginList.h"

#include "MorvanelCore/Platform/PathContext.h"
#include "MorvanelCore/Support/FileBytes.h"
#include "MorvanelCore/Support/PathKey.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace morvanel {
namespace {

struct DAW {
    const char* vendorFolder;
    const char* folderPrefix;
};

constexpr DAW kDAWs[] = {
    {"Fender", "Studio Pro"},
    {"PreSonus", "Studio One"},
};

constexpr std::string_view kListPrefix = "Plugins-";
constexpr std::string_view kListSuffix = ".settings";

// The names in a folder (at most kMaxFolderEntries of them, sorted); nothing when it can't be listed.
std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator() && names.size() < DAWPluginList::kMaxFolderEntries;
         it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The list files of the table's DAWs: only in the immediate subfolders of a folder whose name has the prefix.
std::vector<std::string> settingsFiles(const PathContext& context) {
    std::vector<std::string> files;
    for (const DAW& daw : kDAWs) {
        const std::string vendor = context.user(std::string("Library/Application Support/") + daw.vendorFolder);
        for (const std::string& name : listing(vendor)) {
            if (!name.starts_with(daw.folderPrefix)) continue;
            const std::string install = vendor + "/" + name;
            for (const std::string& sub : listing(install)) {
                const std::string folder = install + "/" + sub;
                for (const std::string& list : listing(folder)) {
                    if (!list.starts_with(kListPrefix) || !list.ends_with(kListSuffix)) continue;
                    if (files.size() >= DAWPluginList::kMaxListFiles) return files;
                    files.push_back(folder + "/" + list);
                }
            }
        }
    }
    return files;
}

// The last component of a path, trailing slashes ignored ("/a/b.vst3/" gives "b.vst3", "/" gives "/").
std::string_view lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.size() <= 1) return path;
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Expat gives attributes as a null-terminated array of name, value pairs.
const char* attribute(const XML_Char** attributes, const char* name) {
    for (size_t i = 0; attributes[i] && attributes[i + 1]; i += 2)
        if (std::strcmp(attributes[i], name) == 0) return attributes[i + 1];
    return nullptr;
}

// Start elements only: a "Section" names the file that the following class descriptions describe.
struct SettingsReader {
    DAWPluginList::KindsMap kinds;
    std::optional<std::string> file;
    XML_Parser parser = nullptr;

    void startElement(const char* name, const XML_Char** attributes) {
        if (std::strcmp(name, "Section") == 0) {
            const char* path = attribute(attributes, "path");
            file = path ? std::optional<std::string>(PathKey::make(lastComponent(path))) : std::nullopt;
        } else if (std::strcmp(name, "ClassDescription") == 0) {
            if (!file || !attributes[0]) return;
            const char* category = attribute(attributes, "category");
            if (!category) return;
            if (std::strcmp(category, "AudioSynth") == 0)
                kinds[*file].insert(PluginKind::instrument);
            else if (std::strcmp(category, "AudioEffect") == 0)
                kinds[*file].insert(PluginKind::effect);
        }
    }

    static void onStart(void* user, const XML_Char* name, const XML_Char** attributes) {
        if (user && name && attributes) static_cast<SettingsReader*>(user)->startElement(name, attributes);
    }
};

// A list never declares entities; a document that does is cut there, so nothing is expanded and nothing is
// fetched from outside.
void stopAtEntityDeclaration(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                             const XML_Char*, const XML_Char*) {
    if (user) XML_StopParser(static_cast<SettingsReader*>(user)->parser, XML_FALSE);
}

} // namespace

DAWPluginList::KindsMap DAWPluginList::read(std::string_view xml) {
    SettingsReader reader;
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr),
                                                                                         &XML_ParserFree);
    if (!parser) return {};
    XML_Parser p = parser.get();
    reader.parser = p;
    XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetUserData(p, &reader);
    XML_SetStartElementHandler(p, &SettingsReader::onStart);
    XML_SetEntityDeclHandler(p, &stopAtEntityDeclaration);
    // A parse error or a stop ends the file; the reader keeps what it saw before.
    XML_Parse(p, xml.data(), static_cast<int>(std::min(xml.size(), kMaxFileBytes)), XML_TRUE);
    return std::move(reader.kinds);
}

DAWPluginList::KindsMap DAWPluginList::kinds(const PathContext& context) {
    KindsMap merged;
    for (const std::string& path : settingsFiles(context)) {
        const auto bytes = FileBytes::prefix(path, kMaxFileBytes);
        if (!bytes) continue;
        const std::string_view xml(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        for (auto& [key, kinds] : read(xml)) merged[key].insert(kinds.begin(), kinds.end());
    }
    return merged;
}

} // namespace morvanel
