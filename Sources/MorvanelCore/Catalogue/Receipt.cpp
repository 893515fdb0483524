/*
 * Folds every field that receipt equality compares into one seed, so equal receipts hash alike.
 */
#include "MorvanelCore/Catalogue/Receipt.h"

std::size_t std::hash<morvanel::Receipt>::operator()(const morvanel::Receipt& receipt) const noexcept {
    std::size_t seed = std::hash<std::string>{}(receipt.id);
    auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    // Absent mixes a fixed constant, so it normally hashes apart from an empty version.
    mix(receipt.version ? std::hash<std::string>{}(*receipt.version) : 0x5bd1e995u);
    mix(receipt.installDate ? std::hash<morvanel::Date::rep>{}(receipt.installDate->time_since_epoch().count())
                            : 0x27d4eb2du);
    // Each mix depends on the seed so far, so path order counts, as in equality.
    for (const std::string& path : receipt.paths) mix(std::hash<std::string>{}(path));
    mix(receipt.paths.size());
    return seed;
}
