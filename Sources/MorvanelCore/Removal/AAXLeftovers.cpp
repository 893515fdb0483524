/*
 * Walks the AAX folders and lists what sits beside the plug-ins, pairing links and support bundles
 * with the installed plug-ins that may depend on them. `find` gathers the AAX instances once, then
 * `collect` recurses through each folder, asks `isEmpty` and `users` about what it meets, and
 * appends to one shared vector. Sorting comes last, over the results of all folders together.
 */
#include "MorvanelCore/Removal/AAXLeftovers.h"

#include "MorvanelCore/Catalogue/BundleInspector.h"
#include "MorvanelCore/Platform/FileProbe.h"
#include "MorvanelCore/Support/PathText.h"
#include "MorvanelCore/Support/Unicode.h"

#include <algorithm>

namespace morvanel {

std::string AAXLeftover::name() const {
    return PathText::lastComponent(path);
}

std::vector<AAXLeftover> AAXLeftovers::find(const std::vector<PluginProduct>& products, const PathContext& context) {
    std::vector<PluginInstance> plugins;
    for (const auto& product : products)
        for (const auto& instance : product.instances)
            if (instance.format == PluginFormat::aax) plugins.push_back(instance);

    std::vector<AAXLeftover> out;
    for (const auto& location : context.formatLocations())
        if (location.format == PluginFormat::aax) collect(location.path, location, plugins, out);

    std::stable_sort(out.begin(), out.end(), [](const AAXLeftover& a, const AAXLeftover& b) {
        return Unicode::localizedStandardCompare(a.name(), b.name()) < 0;
    });
    return out;
}

void AAXLeftovers::collect(const std::string& folder, const PathContext::FormatLocation& location,
                           const std::vector<PluginInstance>& plugins, std::vector<AAXLeftover>& into) {
    std::vector<std::string> names = FileProbe::listing(folder);
    // The final sort is stable, so this order decides how entries of one folder whose names
    // compare equal end up.
    std::sort(names.begin(), names.end(), PlainStringLess());
    for (const auto& name : names) {
        if (name.starts_with(".")) continue;
        const std::string path = folder + "/" + name;
        const std::string extension = Unicode::lowercased(PathText::extension(name));
        // Tested before the link check, so a link that carries a plug-in extension is passed over
        // as well.
        if (location.extensions.count(extension)) continue;

        // A link is recorded whatever it points to, even a plain file or a target that does not
        // resolve.
        if (FileProbe::isSymlink(path)) {
            const auto inspected = BundleInspector::inspect(path, location);
            into.push_back({path, AAXLeftover::Kind::link(FileProbe::resolvedTarget(path)),
                            FileProbe::allocatedSize(path), users(inspected, plugins)});
            continue;
        }
        if (!FileProbe::isRealDirectory(path)) continue; // plain files are never leftovers

        // Decided by extension before emptiness is looked at: an empty "X.bundle" is reported as a
        // component, and nothing inside a bundle is listed separately.
        if (extension == "bundle") {
            const auto inspected = BundleInspector::inspect(path, location);
            into.push_back(
                {path, AAXLeftover::Kind::component(), FileProbe::allocatedSize(path), users(inspected, plugins)});
        } else if (isEmpty(path)) {
            into.push_back({path, AAXLeftover::Kind::emptyFolder(), FileProbe::allocatedSize(path), {}});
        } else {
            collect(path, location, plugins, into);
        }
    }
}

bool AAXLeftovers::isEmpty(const std::string& folder) {
    const auto listing = FileProbe::listingOrDenied(folder);
    // A refused listing must be told apart from an empty one, because the test below is true when
    // there are no names to check.
    if (listing.denied) return false;
    return std::all_of(listing.entries.begin(), listing.entries.end(), [&](const std::string& name) {
        if (name == ".DS_Store") return true;
        const std::string child = folder + "/" + name;
        // With A holding only B, and B only ".DS_Store", B is empty and so A is too. `collect`
        // then reports A alone and never descends to B.
        return FileProbe::isRealDirectory(child) && isEmpty(child);
    });
}

std::vector<PluginInstance> AAXLeftovers::users(const PluginInstance& item,
                                                const std::vector<PluginInstance>& plugins) {
    const auto& team = item.teamID;
    const auto& domain = item.vendorEvidence.domain;
    // With no evidence to narrow the choice, every AAX plug-in counts as a possible user, so the
    // item is not shown as needed by none.
    if (!team && !domain) return plugins;
    std::vector<PluginInstance> out;
    // One match is enough, by team or by domain. The checks for presence matter: two absent values
    // compare equal, so without them a missing team would match every plug-in that lacks one.
    for (const auto& plugin : plugins)
        if ((team && plugin.teamID == team) || (domain && plugin.vendorEvidence.domain == domain))
            out.push_back(plugin);
    return out;
}

} // namespace morvanel

size_t std::hash<morvanel::AAXLeftover>::operator()(const morvanel::AAXLeftover& leftover) const noexcept {
    const std::hash<std::string> text;
    size_t h = text(leftover.path);
    const auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(static_cast<size_t>(leftover.kind.is));
    mix(leftover.kind.target ? text(*leftover.kind.target) : 1);
    mix(std::hash<int64_t>()(leftover.sizeBytes));
    // Only the paths are mixed in, though equality compares whole instances. Equal leftovers still
    // hash alike, and the order of the list counts.
    for (const auto& plugin : leftover.neededBy) mix(text(plugin.path));
    return h;
}
