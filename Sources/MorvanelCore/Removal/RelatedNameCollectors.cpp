// The collectors that find what an installer or a plug-in left without any record: folders and files named like
// the plug-in, preferences named by vendor and plug-in, applications, the vendor's own folders and services once
// its last plug-in goes, and links to what is being removed.

#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Removal/RelatedSearch.h"
#include "MorvanelCore/Support/Localization.h"
#include "MorvanelCore/Support/NameKey.h"
#include "MorvanelCore/Support/PathKey.h"
#include "MorvanelCore/Support/PathText.h"

#include <algorithm>
#include <sys/stat.h>

namespace morvanel {
namespace {

// Counts code points of UTF-8 text by skipping continuation bytes (binary 10xxxxxx), so "é", two
// bytes long, counts as one. The length limits below would otherwise be lower for names with
// accents.
size_t characters(std::string_view text) {
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

/// Whether the path leads to a folder, links followed.
bool isDirectoryFollowingLinks(const std::string& path) {
    // A failing `stat`, as for a link whose target is gone, counts as no folder.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Splits at the separator and drops empty pieces: "a..b." split at dots gives "a" and "b", and an
// empty text gives nothing. After a trailing separator `start` equals the size, which the loop
// still accepts and then ends on.
std::vector<std::string> pieces(std::string_view text, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t at = text.find(separator, start);
        const size_t end = at == std::string_view::npos ? text.size() : at;
        if (end > start) out.emplace_back(text.substr(start, end - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return out;
}

} // namespace

// Compares each visible entry of the usual places with the known plug-in names first and with the
// vendor names second. A vendor's folder is not proposed here but searched for the plug-in's name.
void RelatedSearch::collectNamedFolders() {
    struct Place {
        std::string path;
        bool userData;
    };
    // The flag marks places where the user's own work is apt to lie; it travels with every item
    // found there and keeps it from being selected by default.
    const std::vector<Place> places = {
        {context.sys("/Library/Application Support"), false},
        {context.user("Library/Application Support"), false},
        {context.sys("/Library/Audio/Presets"), false},
        {context.user("Library/Audio/Presets"), true},
        {context.sys("/Users/Shared"), false},
        {context.user("Documents"), true},
        {context.user("Music"), true},
        {context.user("Library/Caches"), false},
        {context.user("Library/Logs"), false},
        {context.sys("/Library/Logs"), false},
    };
    const std::string reason = tr("Has the same name as the plugin");
    for (const auto& place : places) {
        const auto listing = FileProbe::listingOrDenied(place.path);
        // A refused listing is reported, so that an unreadable place is not mistaken for one with
        // nothing in it.
        if (listing.denied) unreadableLocations.insert(place.path);
        for (const auto& name : listing.entries) {
            if (name.starts_with(".")) continue;
            const std::string key = entryKey(name);
            if (key.empty()) continue;
            const std::string path = place.path + "/" + name;
            // A name known for a product that stays ends the matter: the entry is not proposed,
            // nor searched as a vendor folder.
            if (const KnownName* known = firstKnown(key)) {
                // Short names match by chance more easily, so a key of six characters gives likely
                // and one of five only possible.
                if (known->isTarget)
                    add(path, characters(key) > 5 ? Confidence::likely : Confidence::possible, reason, std::nullopt, {},
                        place.userData);
            } else if (isVendorFolder(key) && FileProbe::isRealDirectory(path)) {
                collectInsideVendorFolder(path, place.userData, 0);
            }
        }
    }
    collectNamedPreferences();
}

// Searches a vendor folder and up to three levels of folders below it. An entry that matches a
// known name is settled there and not entered; only unmatched folders are searched further.
void RelatedSearch::collectInsideVendorFolder(const std::string& folder, bool userData, int depth) {
    const std::string folderName = PathText::lastComponent(folder);
    const std::vector<std::string> names = FileProbe::listing(folder);
    if (names.empty()) return;
    const std::string reason = tr("Has the plugin's name in the %@ folder", folderName);
    for (const auto& name : names) {
        if (name.starts_with(".")) continue;
        const std::string key = entryKey(name);
        if (key.empty()) continue;
        const std::string path = folder + "/" + name;
        // The longest matching name wins: known names hold the longer keys first.
        const auto match = std::find_if(knownNames.begin(), knownNames.end(), [&](const KnownName& known) {
            // Names of unrelated vendors are passed over, so they can neither claim an entry nor
            // protect it.
            if (!sharesTargetVendor(known)) return false;
            // Directly in the vendor folder a name may also begin with a known key of at least
            // five characters: "delay" takes "delaypresets", while "echo" takes only "echo".
            // Further down the keys must be equal.
            return known.key == key || (depth == 0 && characters(known.key) > 4 && key.starts_with(known.key));
        });
        if (match != knownNames.end()) {
            // A match with a product that stays protects the entry. With "delay" removed and
            // "delaypro" kept, "delayprodata" meets the longer key first and is left alone.
            if (match->isTarget) add(path, Confidence::likely, reason, std::nullopt, {}, userData);
            continue;
        }
        // Bundles are not entered, as their content belongs to them. Links to folders are
        // followed, so the depth limit is also what ends a loop of links.
        if (depth < 3 && !bundleExtensions().count(Unicode::lowercased(PathText::extension(name))) &&
            isDirectoryFollowingLinks(path))
            collectInsideVendorFolder(path, userData, depth + 1);
    }
}

// Reads a preference file's name as a vendor followed by a plug-in name, and proposes it only when
// the rest of the name equals a target's key exactly.
void RelatedSearch::collectNamedPreferences() {
    const std::string reason = tr("Preferences with the plugin's name and vendor");
    for (const auto& place : {context.user("Library/Preferences"), context.sys("/Library/Preferences")}) {
        for (const auto& name : FileProbe::listing(place)) {
            if (!name.ends_with(".plist")) continue;
            const auto parts = pieces(PathText::deletingExtension(name), '.');
            if (parts.size() < 3) continue;
            std::vector<std::string> keys;
            for (const auto& part : parts) keys.push_back(NameKey::make(part));
            // Finds the first piece that is a target's vendor. The search stops before the last
            // piece, because a name has to follow the vendor.
            size_t vendor = 0;
            while (vendor + 1 < keys.size() && !targetVendorKeys.count(keys[vendor])) ++vendor;
            if (vendor + 1 >= keys.size()) continue;
            // Joins everything after the vendor, as a name may itself contain dots: the keys com,
            // acme, big, delay with vendor acme give "bigdelay".
            std::string nameKey;
            for (size_t i = vendor + 1; i < keys.size(); ++i) nameKey += keys[i];
            const auto match = std::find_if(knownNames.begin(), knownNames.end(), [&](const KnownName& known) {
                return sharesTargetVendor(known) && known.key == nameKey;
            });
            if (match != knownNames.end() && match->isTarget) add(place + "/" + name, Confidence::likely, reason);
        }
    }
}

// A shared name is weak evidence for an application, so these stay at possible and are not
// selected by default.
void RelatedSearch::collectApplications() {
    const std::string reason = tr("App with the same name as the plugin");
    for (const auto& place : {context.sys("/Applications"), context.user("Applications")}) {
        for (const auto& name : FileProbe::listing(place)) {
            if (name.starts_with(".")) continue;
            const std::string key = entryKey(name);
            const std::string path = place + "/" + name;
            if (name.ends_with(".app")) {
                if (targetNameKeys.count(key)) add(path, Confidence::possible, reason, RelatedKind::application);
                // An application bundle is a folder too; leaving here keeps it from being searched
                // as one below.
                continue;
            }
            // Looks one level into folders named after the vendor or the plug-in. Only the
            // matching applications inside are proposed, not the folder.
            if (!(isVendorFolder(key) || targetNameKeys.count(key)) || !FileProbe::isRealDirectory(path)) continue;
            for (const auto& inner : FileProbe::listing(path))
                if (inner.ends_with(".app") && targetNameKeys.count(entryKey(inner)))
                    add(path + "/" + inner, Confidence::possible, reason, RelatedKind::application);
        }
    }
}

void RelatedSearch::collectVendorLeftovers() {
    // A plug-in of a target's vendor stays: its folders and services are still in use.
    if (std::any_of(targetVendorKeys.begin(), targetVendorKeys.end(),
                    [&](const std::string& k) { return remainingVendorKeys.count(k) > 0; }))
        return;

    const std::string folderReason = tr("Vendor folder: no other plugin of theirs remains");
    for (const auto& place :
         {context.sys("/Library/Application Support"), context.user("Library/Application Support"),
          context.sys("/Library/Audio/Presets"), context.user("Library/Audio/Presets"), context.sys("/Users/Shared")}) {
        for (const auto& name : FileProbe::listing(place)) {
            if (name.starts_with(".")) continue;
            const std::string path = place + "/" + name;
            // Whole vendor folders may hold more than the plug-in's files, hence only possible;
            // those under the user's home are also marked as apt to hold the user's work.
            if (isVendorFolder(NameKey::make(name)) && FileProbe::isRealDirectory(path))
                add(path, Confidence::possible, folderReason, std::nullopt, {}, place.starts_with(context.home));
        }
    }

    const std::string serviceReason = tr("Vendor service: no other plugin of theirs remains");
    for (const auto& place : {context.sys("/Library/LaunchDaemons"), context.sys("/Library/LaunchAgents"),
                              context.user("Library/LaunchAgents"), context.sys("/Library/PrivilegedHelperTools")}) {
        for (const auto& name : FileProbe::listing(place)) {
            if (name.starts_with(".")) continue;
            const auto parts = pieces(Unicode::lowercased(name), '.');
            // The first piece is not compared, as it is normally a prefix such as "com":
            // "com.acme.helper.plist" matches the vendor key "acme", but "acme.plist" does not.
            // Pieces are only lowercased, so the key must equal a piece as it is written.
            if (parts.size() >= 2 && std::any_of(parts.begin() + 1, parts.end(), [&](const std::string& part) {
                    return targetVendorKeys.count(part) > 0;
                }))
                add(place + "/" + name, Confidence::possible, serviceReason);
        }
    }
}

// Handles links in both directions: the files that the targets' own links lead to, and links in
// the plug-in folders that lead to something being removed.
void RelatedSearch::collectSymlinks() {
    for (const auto& instance : targetInstances())
        if (instance.symlinkTarget)
            add(*instance.symlinkTarget, Confidence::certain, tr("Target of the link %@", instance.fileName));

    // Joins the targets with everything proposed so far, which is why this collector has to run
    // after the others. It is a copy, so links added below do not widen the search while it runs.
    std::unordered_set<std::string> removed = targetKeys;
    for (const auto& entry : items) removed.insert(entry.first);
    const std::string reason = tr("Link to a removed item");
    for (const auto& location : context.formatLocations()) {
        for (const auto& name : FileProbe::listing(location.path)) {
            const std::string path = location.path + "/" + name;
            if (!FileProbe::isSymlink(path)) continue;
            // A link whose target cannot be resolved is left out, since nothing ties it to a
            // removed item. A target inside a removed folder counts as well as the folder itself.
            const auto target = FileProbe::resolvedTarget(path);
            if (target && isInside(PathKey::make(*target), removed))
                add(path, Confidence::certain, reason, RelatedKind::symlink);
        }
    }
}

} // namespace morvanel
