#include "MorvanelCore/Catalogue/BundleInspector.h"

#include "MorvanelCore/Catalogue/VendorText.h"
#include "MorvanelCore/MachO/CPUArchs.h"
#include "MorvanelCore/MachO/MachOReader.h"
#include "MorvanelCore/Platform/CodeSigning.h"
#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Platform/HostBinary.h"
#include "MorvanelCore/Platform/InfoPlist.h"
#include "MorvanelCore/Support/Characters.h"
#include "MorvanelCore/Support/FileBytes.h"
#include "MorvanelCore/Support/PathText.h"
#include "MorvanelCore/Support/Unicode.h"
#include "MorvanelCore/Support/VersionText.h"

#include <algorithm>
#include <sys/stat.h>

namespace morvanel {
namespace {

std::string withoutExtension(const std::string& path) {
    std::string name = PathText::lastComponent(path);
    const std::string extension = PathText::extension(path);
    if (!extension.empty()) name.resize(name.size() - extension.size() - 1);
    return name;
}

// Names in plain string order. Two names with one composed form (or both not UTF-8) keep a fixed order by their
// bytes, so the result never depends on the order the folder lists them in. Each name is composed once.
std::vector<std::string> sortedPlain(std::vector<std::string> names) {
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(names.size());
    for (std::string& name : names) {
        std::string key = Unicode::nfc(name);
        keyed.emplace_back(std::move(key), std::move(name));
    }
    std::sort(keyed.begin(), keyed.end());
    names.clear();
    for (auto& [key, name] : keyed) names.push_back(std::move(name));
    return names;
}

// A name that stays inside the folder it is looked up in. An empty name or "." names that folder itself,
// which is then taken as the executable and, being no Mach-O file, reported missing.
bool staysInside(const std::string& name) {
    return name != ".." && name.find('/') == std::string::npos;
}

// The first entry of `folder`, in plain string order, whose first bytes are a Mach-O header. Only regular
// files are opened, each read once and closed again.
std::optional<std::string> firstMachO(const std::string& folder) {
    std::vector<std::string> names = sortedPlain(FileProbe::listing(folder));
    if (names.size() > BundleInspector::kMaxExecutableCandidates)
        names.resize(BundleInspector::kMaxExecutableCandidates);
    for (const std::string& name : names) {
        const std::string candidate = folder + "/" + name;
        if (MachOReader::architectures(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<Date> modifiedFollowingLinks(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return Dates::modified(st);
}

// Existence as a file manager tells it (links followed, any kind of file), with what was found.
std::optional<struct stat> statusFollowingLinks(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

std::optional<struct stat> ownStatus(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

/// The executable as the inspection finds it, with the status it was seen with (links followed) when it could
/// be had, so that its date needs no second look.
struct Executable {
    std::string path;
    std::optional<struct stat> status;
};

/// `locateExecutable`, keeping the status of the named executable that told it exists.
std::optional<Executable> findExecutable(const std::string& bundle, bool isBundle,
                                         const std::optional<PlistValue>& info, PluginFormat format) {
    if (!isBundle) return Executable{bundle, std::nullopt};
    const std::string macOS = bundle + "/Contents/MacOS";
    if (info && !info->dictionary.empty()) {
        // The name must stay inside "Contents/MacOS": a name with "/" or ".." is not followed out of the
        // bundle.
        const auto named = info->stringValue("CFBundleExecutable");
        if (named && staysInside(*named)) {
            std::string candidate = macOS + "/" + *named;
            if (auto status = statusFollowingLinks(candidate)) return Executable{std::move(candidate), status};
        }
    }
    if (auto found = firstMachO(macOS)) return Executable{std::move(*found), std::nullopt};
    if (format == PluginFormat::lv2)
        if (auto found = firstMachO(bundle)) return Executable{std::move(*found), std::nullopt};
    return std::nullopt;
}

/// The architectures and signature of an executable, read from one opening of the file.
struct ExecutableReading {
    std::optional<std::set<CPUArch>> architectures;
    SigningInformation signing;
};

ExecutableReading readExecutable(Executable& executable) {
    ExecutableReading out;
    const auto file =
        executable.status ? RegularFile::open(executable.path, *executable.status) : RegularFile::open(executable.path);
    if (!file) {
        out.signing = CodeSigning::read(executable.path); // gives the reason it can't be read
        return out;
    }
    executable.status = file->status();
    const auto head = file->read(0, MachOReader::kHeaderReadLimit);
    if (head && !head->empty()) out.architectures = MachOReader::architectures(std::span<const uint8_t>(*head));
    if (head)
        out.signing = CodeSigning::read(*file, *head, CPUArchs::machine());
    else
        out.signing = CodeSigning::read(executable.path);
    return out;
}

BundleInspector::SignatureReading signatureReading(const SigningInformation& information) {
    BundleInspector::SignatureReading out;
    out.kind = information.kind;
    if (information.kind == SignatureKind::adHoc || information.kind == SignatureKind::developerID)
        out.teamID = information.teamIdentifier;
    if (information.kind == SignatureKind::developerID && information.leafSummary)
        out.vendor = VendorText::fromCertificateSummary(*information.leafSummary);
    return out;
}

} // namespace

std::optional<PlistValue> BundleInspector::readInfoPlist(const std::string& bundle) {
    return InfoPlist::readDictionary(bundle + "/Contents/Info.plist");
}

std::optional<std::string> BundleInspector::locateExecutable(const std::string& bundle, bool isBundle,
                                                             const std::optional<PlistValue>& info,
                                                             PluginFormat format) {
    auto found = findExecutable(bundle, isBundle, info, format);
    if (!found) return std::nullopt;
    return std::move(found->path);
}

BundleInspector::SignatureReading BundleInspector::readSignature(const std::optional<std::string>& executable) {
    if (!executable) return {};
    return signatureReading(CodeSigning::read(*executable));
}

std::set<PluginKind> BundleInspector::audioUnitKinds(const std::vector<const PlistValue*>& components,
                                                     const std::optional<std::string>& bundle) {
    std::vector<std::string> types;
    for (const PlistValue* component : components)
        if (auto type = component->stringValue("type")) types.push_back(std::move(*type));
    if (types.empty()) types = legacyTypes(bundle);
    std::set<PluginKind> out;
    for (const std::string& type : types) out.insert(type == "aumu" ? PluginKind::instrument : PluginKind::effect);
    return out;
}

std::vector<std::string> BundleInspector::legacyTypes(const std::optional<std::string>& bundle) {
    if (!bundle) return {};
    const std::string resources = *bundle + "/Contents/Resources";
    std::vector<std::string> names = FileProbe::listing(resources);
    std::erase_if(names, [](const std::string& name) { return !name.ends_with(".rsrc"); });
    names = sortedPlain(std::move(names));
    if (names.size() > kMaxResourceFiles) names.resize(kMaxResourceFiles);
    // One file in memory at a time.
    std::array<bool, legacyTypeCodes.size()> found{};
    for (const std::string& name : names) {
        const auto bytes = FileBytes::whole(resources + "/" + name, kMaxResourceFileBytes);
        if (!bytes) continue;
        for (size_t i = 0; i < legacyTypeCodes.size(); ++i)
            found[i] = found[i] || bytes->find(legacyTypeCodes[i]) != std::string::npos;
    }
    std::vector<std::string> out;
    for (size_t i = 0; i < legacyTypeCodes.size(); ++i)
        if (found[i]) out.emplace_back(legacyTypeCodes[i]);
    return out;
}

std::optional<std::string> BundleInspector::folderVendor(const std::string& path, const std::string& locationPath) {
    const std::string rest = Characters::dropFirst(path, Characters::count(locationPath) + 1);
    std::vector<std::string> parts;
    size_t from = 0;
    while (from <= rest.size() && parts.size() < 2) {
        const size_t slash = std::min(rest.find('/', from), rest.size());
        if (slash > from) parts.push_back(rest.substr(from, slash - from));
        from = slash + 1;
    }
    if (parts.size() < 2) return std::nullopt;
    return parts.front();
}

std::optional<Date> BundleInspector::modificationDate(const std::string& readPath, bool isBundle,
                                                      const std::optional<std::string>& executable) {
    struct stat st {};
    if (::lstat(readPath.c_str(), &st) != 0) return std::nullopt;
    Date latest = Dates::modified(st);
    if (!isBundle) return latest;
    for (const auto& inner : {std::optional<std::string>(readPath + "/Contents/Info.plist"), executable}) {
        if (!inner) continue;
        if (const auto date = modifiedFollowingLinks(*inner)) latest = std::max(latest, *date);
    }
    return latest;
}

PluginInstance BundleInspector::inspect(const std::string& path, const PathContext::FormatLocation& location) {
    PluginInstance out;
    out.path = path;
    out.format = location.format;
    out.scope = location.scope;
    out.versionSource = VersionSource::bundle;
    out.fileName = withoutExtension(path);

    // The link, and the path everything is read from. Each path is looked at once; what a look told is kept
    // for the steps below (the bundle's own status for its size and date, those of the Info.plist and the
    // executable for the date).
    std::string readPath = path;
    std::optional<struct stat> readStatus = ownStatus(path);
    if (readStatus && S_ISLNK(readStatus->st_mode)) {
        if (auto target = FileProbe::resolvedTarget(path)) {
            readPath = *target;
            out.symlinkTarget = std::move(target);
        } else {
            out.issues.push_back(PluginIssue::brokenSymlink);
        }
        readStatus = ownStatus(readPath);
    }

    // The property list of a bundle.
    const bool isBundle = readStatus && S_ISDIR(readStatus->st_mode);
    std::optional<PlistValue> info;
    std::optional<struct stat> infoStatus;
    if (isBundle) {
        if (const auto bytes =
                FileBytes::whole(readPath + "/Contents/Info.plist", InfoPlist::kMaxFileBytes, infoStatus))
            if (auto value = InfoPlist::parse(*bytes); value && value->isDictionary()) info = std::move(value);
        if (!info && location.format != PluginFormat::lv2) out.issues.push_back(PluginIssue::unreadableMetadata);
    }

    // The executable, its architectures and its signature, from one opening of the file.
    auto executable = findExecutable(readPath, isBundle, info, location.format);
    std::set<CPUArch> architectures;
    SignatureReading signature;
    if (executable) {
        const ExecutableReading reading = readExecutable(*executable);
        architectures = reading.architectures.value_or(std::set<CPUArch>{});
        signature = signatureReading(reading.signing);
    }
    const bool brokenLink = !out.issues.empty() && out.issues.front() == PluginIssue::brokenSymlink;
    if (architectures.empty() && !brokenLink && !(location.format == PluginFormat::lv2 && !isBundle))
        out.issues.push_back(PluginIssue::missingExecutable);

    // Versions.
    const auto shortVersion = VersionText::clean(info ? info->stringValue("CFBundleShortVersionString") : std::nullopt);
    const auto buildVersion = VersionText::clean(info ? info->stringValue("CFBundleVersion") : std::nullopt);
    out.version = shortVersion.value ? shortVersion.value : buildVersion.value;
    out.buildVersion = buildVersion.value;
    if (info && !shortVersion.value && !buildVersion.value)
        out.issues.push_back(shortVersion.wasPlaceholder || buildVersion.wasPlaceholder
                                 ? PluginIssue::placeholderVersion
                                 : PluginIssue::missingVersion);

    // Identifier and Audio Unit components: a list counts only when every member is a dictionary.
    if (info) out.bundleID = info->stringValue("CFBundleIdentifier");
    std::vector<const PlistValue*> components;
    if (const PlistValue* list = info ? info->value("AudioComponents") : nullptr;
        list && list->type == PlistValue::Type::array &&
        std::all_of(list->array.begin(), list->array.end(), [](const PlistValue& v) { return v.isDictionary(); })) {
        for (const PlistValue& component : list->array) components.push_back(&component);
    }
    std::vector<std::string> componentNames;
    for (const PlistValue* component : components)
        if (auto name = component->stringValue("name")) componentNames.push_back(std::move(*name));

    const std::optional<ModuleInfo> moduleInfo =
        location.format == PluginFormat::vst3 ? readModuleInfo(readPath) : std::nullopt;
    out.signature = signature.kind;
    out.teamID = signature.teamID;

    // Declared name and vendor: the module's, then the Audio Unit's "Vendor: Name".
    std::optional<std::string> declaredName = moduleInfo ? moduleInfo->name : std::nullopt;
    std::optional<std::string> declaredVendor = moduleInfo ? moduleInfo->vendor : std::nullopt;
    if (!componentNames.empty()) {
        const std::string& first = componentNames.front();
        if (const size_t colon = first.find(':'); colon != std::string::npos) {
            declaredVendor = first.substr(0, colon);
            if (componentNames.size() == 1) declaredName = Characters::trimmedOfSpaces(first.substr(colon + 1));
        }
    }
    out.declaredName = std::move(declaredName);

    // Vendor evidence.
    out.vendorEvidence.declared = VendorText::clean(declaredVendor);
    out.vendorEvidence.folder = folderVendor(path, location.path);
    out.vendorEvidence.certificate = signature.vendor;
    if (info) {
        for (const char* key : {"NSHumanReadableCopyright", "CFBundleGetInfoString", "CFBundleVersion"}) {
            const auto text = info->stringValue(key);
            if (!text) continue;
            if (auto owner = VendorText::fromCopyright(text)) {
                out.vendorEvidence.copyright = std::move(owner);
                break;
            }
        }
    }
    out.vendorEvidence.domain = VendorText::domainToken(out.bundleID);

    // Architectures in their fixed order (the set's order), size, date and kinds.
    out.architectures.assign(architectures.begin(), architectures.end());
    out.archClass = MachOReader::classify(architectures);
    out.sizeBytes = readStatus ? FileProbe::allocatedSize(readPath, *readStatus) : 0;
    if (readStatus) {
        // As `modificationDate` tells it, from the looks already taken.
        Date latest = Dates::modified(*readStatus);
        if (isBundle) {
            if (infoStatus) latest = std::max(latest, Dates::modified(*infoStatus));
            if (executable && !executable->status) executable->status = statusFollowingLinks(executable->path);
            if (executable && executable->status) latest = std::max(latest, Dates::modified(*executable->status));
        }
        out.modified = latest;
    }
    out.kinds = audioUnitKinds(
        components, location.format == PluginFormat::audioUnit ? std::optional<std::string>(readPath) : std::nullopt);
    if (moduleInfo) out.kinds.insert(moduleInfo->kinds.begin(), moduleInfo->kinds.end());
    out.loadableHere = HostBinary::loadsHere(path);
    return out;
}

} // namespace morvanel
