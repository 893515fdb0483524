// The collectors that find files by what the system recorded: the installer packages of the targets (their
// receipts' bills of materials, reduced to the outermost folders, and the receipts themselves), and the files kept
// under the plug-ins' bundle identifiers.

#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Removal/PackageFamily.h"
#include "MorvanelCore/Removal/RelatedSearch.h"
#include "MorvanelCore/Support/Localization.h"
#include "MorvanelCore/Support/PathKey.h"
#include "MorvanelCore/Support/PathText.h"

#include <algorithm>
#include <map>

namespace morvanel {
namespace {

using Packages = std::map<std::string, const Receipt*>;

/// The name of the other product whose plug-in is, or holds, the path with this key.
std::optional<std::string> otherProductAt(const std::string& key,
                                          const std::unordered_map<std::string, std::string>& otherBundles) {
    // Tries the key, then each enclosing folder, so the nearest plug-in around a path decides.
    // "/a/b/c" is looked up as "/a/b/c", "/a/b" and "/a"; the walk ends once less than two
    // characters remain, so the root itself is not looked up.
    for (std::string k = key; k.size() >= 2; k = PathText::deletingLastComponent(k))
        if (const auto found = otherBundles.find(k); found != otherBundles.end()) return found->second;
    return std::nullopt;
}

// What is gathered for one outermost installed path: the packages that list something at or below
// it, and everyone outside the removal who uses any of it. One name in `shared` is enough to keep
// the whole group.
struct Group {
    std::set<std::string> packages;
    RelatedSearch::TextSet shared;
};

} // namespace

// Works in stages that build on each other: find the packages that own a target, widen them to
// their families, sort their paths into foreign and owned, fold the owned ones into root groups,
// then propose or keep each root as a whole. The receipts' own files come last, because they
// depend on the sharers found before.
void RelatedSearch::collectInstallerFiles() {
    Packages owning;
    for (const auto& instance : targetInstances()) {
        for (const Receipt* r : receipts.owners(instance.path)) owning[r->id] = r;
        // A receipt may list the real file rather than the link to it, so the owners of both
        // places are asked.
        if (instance.symlinkTarget)
            for (const Receipt* r : receipts.owners(*instance.symlinkTarget)) owning[r->id] = r;
    }
    std::set<std::string> stems;
    for (const auto& [id, receipt] : owning)
        if (const auto stem = PackageFamily::stem(id)) stems.insert(*stem);
    // `set` starts as the owners and grows by every receipt with one of their stems. `owning`
    // stays separate because the confidence below depends on it: an owner gives certain, a mere
    // relative likely.
    Packages set = owning;
    for (const Receipt& r : receipts.receipts()) {
        if (owning.count(r.id)) continue;
        if (const auto stem = PackageFamily::stem(r.id); stem && stems.count(*stem)) set[r.id] = &r;
    }

    std::map<std::string, TextSet> sharers;
    std::unordered_map<std::string, std::string> owned;
    std::unordered_map<std::string, std::set<std::string>> packagesByKey;
    for (const auto& [id, receipt] : set) {
        for (const std::string& path : receipt->paths) {
            const std::string key = PathKey::make(path);
            // This test comes before the one for existence, so a package counts as shared even
            // when the file it put into another product's plug-in is gone. Such a path never
            // reaches `owned` and is therefore never proposed here.
            if (const auto other = otherProductAt(key, otherBundles)) {
                sharers[id].insert(*other);
                continue;
            }
            // What lies in a target goes with the plug-in itself and needs no proposal of its own.
            if (isInside(key, targetKeys)) continue;
            if (!FileProbe::exists(path)) continue;
            // When several packages list the same key, the spelling from the first one in
            // identifier order stays, while every package is still noted under the key.
            owned.emplace(key, path);
            packagesByKey[key].insert(id);
        }
    }

    // When one package of a family installed into another product's plug-in, the whole family counts as shared.
    std::map<std::string, TextSet> stemSharers;
    for (const auto& [id, names] : sharers)
        if (const auto stem = PackageFamily::stem(id); stem && !names.empty())
            stemSharers[*stem].insert(names.begin(), names.end());
    // Gives the names to every member of the family, including those with no foreign path of their
    // own. It has to run before the grouping and the record loop, since both read `sharers`.
    for (const auto& [id, receipt] : set) {
        const auto stem = PackageFamily::stem(id);
        if (!stem) continue;
        if (const auto found = stemSharers.find(*stem); found != stemSharers.end())
            sharers[id].insert(found->second.begin(), found->second.end());
    }

    const auto roots = collapse(owned);
    std::map<std::string, Group> groups;
    // Every owned path reports to its root, so a foreign claim on one file deep inside holds back
    // the root and all that is in it.
    for (const auto& [key, path] : owned) {
        const auto root = nearestRoot(key, roots);
        if (!root) continue;
        Group& group = groups[*root];
        for (const auto& id : packagesByKey[key]) {
            group.packages.insert(id);
            if (const auto found = sharers.find(id); found != sharers.end())
                group.shared.insert(found->second.begin(), found->second.end());
        }
        // Folders that foreign packages also list do not count; files do.
        if (!FileProbe::isRealDirectory(path))
            for (const Receipt* r : receipts.owners(path))
                if (!set.count(r->id)) group.shared.insert(r->id);
    }

    for (const auto& [rootKey, group] : groups) {
        const auto rootPath = owned.find(rootKey);
        if (rootPath == owned.end()) continue;
        const std::string& path = rootPath->second;
        // An empty folder that a foreign package lists too is passed over silently: neither
        // proposed nor counted among the kept groups.
        if (FileProbe::isRealDirectory(path) && FileProbe::listing(path).empty()) {
            const auto owners = receipts.owners(path);
            if (std::any_of(owners.begin(), owners.end(), [&](const Receipt* r) { return !set.count(r->id); }))
                continue;
        }
        // A shared root is only counted and recorded, never split into parts that could go and
        // parts that must stay.
        if (!group.shared.empty()) {
            ++keptSharedFiles;
            keptSharedWith.insert(group.shared.begin(), group.shared.end());
            keptSharedRoots[PathKey::make(FileProbe::physicalPath(path))].insert(group.shared.begin(),
                                                                                 group.shared.end());
            continue;
        }
        // One owning package among those that list the root is enough for certain. A root listed
        // only by relatives of an owner is likely.
        const bool fromOwner = std::any_of(group.packages.begin(), group.packages.end(),
                                           [&](const std::string& id) { return owning.count(id) > 0; });
        std::vector<std::string> ids(group.packages.begin(), group.packages.end());
        std::sort(ids.begin(), ids.end(), PlainStringLess());
        // The reason names at most two packages: with identifiers a, b and c it reads "a, b".
        std::string named = ids.empty() ? "" : ids[0];
        if (ids.size() > 1) named += ", " + ids[1];
        add(path, fromOwner ? Confidence::certain : Confidence::likely, tr("Installed by package %@", named));
    }

    const std::string records = context.receiptsDirectory();
    for (const auto& [id, receipt] : set) {
        // A package that shares with another product keeps its record, because part of what it
        // installed stays in use. Only `sharers` is asked here, so a single file that a foreign
        // package also lists does not hold the record back.
        if (const auto found = sharers.find(id); found != sharers.end() && !found->second.empty()) continue;
        for (const char* extension : {".plist", ".bom"}) {
            const std::string path = records + "/" + id + extension;
            if (FileProbe::exists(path))
                add(path, owning.count(id) ? Confidence::certain : Confidence::likely, tr("Record of package %@", id),
                    RelatedKind::receipt);
        }
    }
}

// Builds the fixed places where files are kept under an identifier and proposes those that exist.
// Unlike the installer files, a shared one is still proposed, but with the names of the other
// products, and so it is not selected by default.
void RelatedSearch::collectBundleIDFiles() {
    const std::string byHostFolder = context.user("Library/Preferences/ByHost");
    const std::vector<std::string> byHost = FileProbe::listing(byHostFolder);

    TextSet identifiers;
    for (const auto& instance : targetInstances()) {
        // An identifier read from a plug-in becomes a path component: one that could leave its folder is not used.
        if (!instance.bundleID || !isSafeIdentifier(*instance.bundleID)) continue;
        identifiers.insert(*instance.bundleID);
        // The stem is used as a path component as well, so it has to pass the same check as the
        // full identifier.
        if (const auto stem = PackageFamily::stem(*instance.bundleID); stem && isSafeIdentifier(*stem))
            identifiers.insert(*stem);
    }

    for (const auto& id : identifiers) {
        std::vector<std::string> sharedWith;
        if (const auto found = otherProductsByBundleID.find(id); found != otherProductsByBundleID.end())
            sharedWith.assign(found->second.begin(), found->second.end());
        std::vector<std::string> candidates = {
            context.user("Library/Preferences/" + id + ".plist"),
            context.sys("/Library/Preferences/" + id + ".plist"),
            context.user("Library/Caches/" + id),
            context.user("Library/HTTPStorages/" + id),
            context.user("Library/HTTPStorages/" + id + ".binarycookies"),
            context.user("Library/WebKit/" + id),
            context.user("Library/Saved Application State/" + id + ".savedState"),
            context.user("Library/Logs/" + id),
        };
        // The dot after the identifier keeps longer names apart: "com.acme.echo" takes
        // "com.acme.echo.X.plist" but not "com.acme.echo2.X.plist".
        for (const auto& name : byHost)
            if (name.starts_with(id + ".")) candidates.push_back(byHostFolder + "/" + name);
        const std::string reason = tr("Carries the plugin's identifier (%@)", id);
        for (const auto& candidate : candidates)
            if (FileProbe::exists(candidate)) add(candidate, Confidence::certain, reason, std::nullopt, sharedWith);
    }
}

} // namespace morvanel
