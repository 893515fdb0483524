/*
 * Gives the enums of related items their display text, turns raw numbers into a confidence, and
 * hashes items and whole results. The result hash is built from the item hashes, and both feed
 * their fields through one mixing step in a fixed order. A field added to the types needs no
 * change here for correctness, since equal values still hash equally, but it will not help to tell
 * values apart.
 */
#include "MorvanelCore/Removal/RelatedItem.h"

#include "MorvanelCore/Support/Localization.h"

namespace morvanel {

std::string label(RelatedKind value) {
    switch (value) {
    case RelatedKind::installed: return tr("Installed files");
    case RelatedKind::support: return "Application Support";
    case RelatedKind::presets: return tr("Presets");
    case RelatedKind::application: return tr("Applications");
    case RelatedKind::preferences: return tr("Preferences");
    case RelatedKind::cache: return "Cache";
    case RelatedKind::logs: return tr("Logs");
    case RelatedKind::service: return tr("Background services");
    case RelatedKind::helper: return tr("Support tools");
    case RelatedKind::userContent: return tr("User content");
    case RelatedKind::symlink: return tr("Links");
    case RelatedKind::receipt: return tr("Installer record");
    }
    // Reached only by a value that is none of the named kinds. Without a default case the compiler
    // can warn when a new kind has no title.
    return {};
}

std::optional<Confidence> confidenceFromRawValue(int64_t raw) {
    // The range must be checked before the cast, which would accept any number: 2 gives certain,
    // while 3 and -1 give none. A new case needs a wider range.
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<Confidence>(raw);
}

std::string label(Confidence value) {
    switch (value) {
    case Confidence::possible: return tr("Possible");
    case Confidence::likely: return tr("Likely");
    case Confidence::certain: return tr("Certain");
    }
    return {};
}

} // namespace morvanel

namespace {

// The result depends on the order of the calls, which suits lists whose equality also depends on
// order.
void mix(size_t& h, size_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
}

} // namespace

size_t std::hash<morvanel::RelatedItem>::operator()(const morvanel::RelatedItem& item) const noexcept {
    const std::hash<std::string> text;
    size_t h = text(item.path);
    mix(h, static_cast<size_t>(item.kind));
    mix(h, static_cast<size_t>(item.confidence));
    for (const auto& r : item.reasons) mix(h, text(r));
    // The count marks where the list ends, so a text moved from the end of `reasons` to the start
    // of `sharedWith` changes the hash.
    mix(h, item.reasons.size());
    for (const auto& s : item.sharedWith) mix(h, text(s));
    mix(h, item.sharedWith.size());
    mix(h, item.mayHoldUserData ? 3 : 5);
    mix(h, std::hash<int64_t>()(item.sizeBytes));
    mix(h, item.needsAdmin ? 7 : 11);
    return h;
}

size_t std::hash<morvanel::RelatedResult>::operator()(const morvanel::RelatedResult& result) const noexcept {
    const std::hash<std::string> text;
    size_t h = std::hash<int64_t>()(result.keptSharedFiles);
    for (const auto& item : result.items) mix(h, std::hash<morvanel::RelatedItem>()(item));
    mix(h, result.items.size());
    for (const auto& s : result.keptSharedWith) mix(h, text(s));
    mix(h, result.keptSharedWith.size());
    for (const auto& s : result.unreadableLocations) mix(h, text(s));
    return h;
}
