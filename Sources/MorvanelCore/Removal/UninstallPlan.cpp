/*
 * Reduces a list of paths to the outermost ones. Each path keeps its given spelling for the result
 * and a normalized copy for comparing. Duplicates go first, then a shortest-first pass drops
 * whatever has an already kept ancestor, and a last sort fixes the order.
 */
#include "MorvanelCore/Removal/UninstallPlan.h"

#include "MorvanelCore/Support/PathKey.h"
#include "MorvanelCore/Support/PathText.h"
#include "MorvanelCore/Support/Unicode.h"

#include <algorithm>
#include <unordered_set>

namespace morvanel {
namespace {

// Counts the bytes that do not continue a UTF-8 sequence, so a two-byte "é" counts once.
size_t codePoints(std::string_view utf8) {
    return static_cast<size_t>(
        std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

} // namespace

UninstallPlan::UninstallPlan(std::string title, const std::vector<std::string>& paths) : title(std::move(title)) {
    struct Entry {
        std::string path;
        std::string nfc;
    };
    std::vector<Entry> unique;
    std::unordered_set<std::string> seen;
    for (const auto& path : paths) {
        std::string nfc = Unicode::nfc(path);
        if (seen.insert(nfc).second) unique.push_back({path, std::move(nfc)});
    }
    // Shortest first, so every ancestor is met before what lies inside it.
    std::stable_sort(unique.begin(), unique.end(),
                     [](const Entry& a, const Entry& b) { return codePoints(a.nfc) < codePoints(b.nfc); });

    std::unordered_set<std::string> keptKeys;
    std::vector<Entry> kept;
    for (auto& entry : unique) {
        const std::string key = PathKey::make(entry.path);
        bool inside = false;
        // Climbs from the direct parent upward; the length test ends the climb at "/" or an empty
        // string.
        for (std::string parent = PathText::deletingLastComponent(key); parent.size() >= 2;
             parent = PathText::deletingLastComponent(parent)) {
            if (keptKeys.count(parent)) {
                inside = true;
                break;
            }
        }
        if (inside) continue;
        // Dropped paths need no key: with key "/a" kept and "/a/b" dropped, "/a/b/c" still finds
        // "/a".
        keptKeys.insert(key);
        kept.push_back(std::move(entry));
    }
    std::sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) { return a.nfc < b.nfc; });
    for (auto& entry : kept) this->paths.push_back(std::move(entry.path));
}

} // namespace morvanel
