#include "MorvanelCore/Catalogue/VendorDirectory.h"

#include "MorvanelCore/Catalogue/ProductGrouper.h"
#include "MorvanelCore/Support/Characters.h"
#include "MorvanelCore/Support/NameKey.h"
#include "MorvanelCore/Support/Unicode.h"

#include <unicode/locid.h>
#include <unicode/stringoptions.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <future>
#include <map>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace morvanel {
namespace {

/// Evidence counts only when it holds some text.
const std::string* present(const std::optional<std::string>& text) {
    return text && !text->empty() ? &*text : nullptr;
}

/// Every word capitalised as the platform capitalises: a letter that follows no other cased letter starts a
/// word and is written in title case, the letters after it in lower case. Digits, spaces and punctuation end a
/// word ("4front" gives "4Front"); apostrophes, marks and the other case-ignorable characters do not
/// ("o'neil" gives "O'neil").
std::string capitalized(std::string_view text) {
    const std::string valid = Unicode::lossyUTF8(text);
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
    icu::UnicodeString result;
    bool lastCased = false;
    for (int32_t i = 0; i < source.length();) {
        const UChar32 c = source.char32At(i);
        i += U16_LENGTH(c);
        icu::UnicodeString one(c);
        const int8_t type = u_charType(c);
        if (type == U_UPPERCASE_LETTER) {
            if (lastCased) one.toLower(icu::Locale::getRoot());
            lastCased = true;
        } else if (type == U_LOWERCASE_LETTER) {
            if (!lastCased)
                one.toTitle(nullptr, icu::Locale::getRoot(),
                            U_TITLECASE_NO_LOWERCASE | U_TITLECASE_NO_BREAK_ADJUSTMENT);
            lastCased = true;
        } else if (!u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE)) {
            lastCased = false;
        }
        result += one;
    }
    std::string out;
    result.toUTF8String(out);
    return out;
}

/// The domain token as a name: "-" and "_" become spaces, then every word is capitalised.
std::string domainDisplayName(std::string token) {
    std::replace(token.begin(), token.end(), '-', ' ');
    std::replace(token.begin(), token.end(), '_', ' ');
    return capitalized(token);
}

/// The vendor name an instance lends to the directory: declared, else folder.
const std::string* directoryName(const PluginInstance& instance) {
    if (const auto* declared = present(instance.vendorEvidence.declared)) return declared;
    return present(instance.vendorEvidence.folder);
}

/// The most frequent of names that are each kept once (equal names are one pointer), as
/// `ProductGrouper::mostFrequent` chooses it: the highest count, ties to the first in plain string order.
const std::string* mostFrequentKeptOnce(const std::vector<const std::string*>& names) {
    std::vector<const std::string*> sorted(names);
    std::sort(sorted.begin(), sorted.end(), std::less<>());
    const std::string* best = nullptr;
    size_t bestCount = 0;
    for (size_t first = 0; first < sorted.size();) {
        size_t last = first + 1;
        while (last < sorted.size() && sorted[last] == sorted[first]) ++last;
        const size_t count = last - first;
        if (!best || count > bestCount ||
            (count == bestCount && (Unicode::plainLess(*sorted[first], *best) ||
                                    (!Unicode::plainLess(*best, *sorted[first]) && *sorted[first] < *best)))) {
            best = sorted[first];
            bestCount = count;
        }
        first = last;
    }
    return best;
}

/// Each key's most frequent name, as a sorted map built in one pass.
VendorDirectory::TextMap mostFrequentOfEach(const VendorDirectory::NameLists& lists) {
    std::vector<std::pair<std::string_view, const std::string*>> chosen;
    chosen.reserve(lists.size());
    for (const auto& [key, names] : lists)
        if (const std::string* name = ProductGrouper::mostFrequentOf(names)) chosen.emplace_back(key, name);
    std::sort(chosen.begin(), chosen.end());
    VendorDirectory::TextMap result;
    for (const auto& [key, name] : chosen) result.emplace_hint(result.end(), key, *name);
    return result;
}

/// The vendor names of the instances, listed under the key `keyOf` gives each (none: not listed). Files of one
/// vendor mostly come one after another, so the last key's list is tried first.
template <typename KeyOf>
VendorDirectory::NameLists listsBy(const std::vector<PluginInstance>& instances, const KeyOf& keyOf) {
    VendorDirectory::NameLists lists;
    std::pair<std::string_view, std::vector<const std::string*>*> last{};
    for (const auto& instance : instances) {
        const std::string* name = directoryName(instance);
        if (!name) continue;
        const std::string* key = keyOf(instance);
        if (!key) continue;
        if (!last.second || last.first != *key) last = {*key, &lists[*key]};
        last.second->push_back(name);
    }
    return lists;
}

/// Below this many instances a side pass costs less than starting a thread for it.
constexpr size_t kSidePassFrom = 2000;

/// `work()` on a thread of its own for a large library, else (or when no thread can be started) when its result
/// is asked for.
template <typename Work>
auto alongside(size_t instances, Work work) -> std::future<decltype(work())> {
    if (instances >= kSidePassFrom) {
        try {
            return std::async(std::launch::async, work);
        } catch (const std::system_error&) {
            // Done when asked for, below.
        }
    }
    return std::async(std::launch::deferred, work);
}

/// The first `n` characters of a text (the whole text when shorter).
std::string firstCharacters(std::string_view text, size_t n) {
    const size_t count = Characters::count(text);
    return count <= n ? std::string(text) : Characters::dropLast(text, count - n);
}

} // namespace

VendorDirectory::VendorDirectory(const std::vector<PluginInstance>& instances) {
    // The domain and team maps are made beside the spellings, each from its own pass over the instances.
    auto byDomain = alongside(instances.size(), [&instances] {
        return mostFrequentOfEach(
            listsBy(instances, [](const PluginInstance& instance) { return present(instance.vendorEvidence.domain); }));
    });
    auto byTeam = alongside(instances.size(), [&instances] {
        return mostFrequentOfEach(
            listsBy(instances, [](const PluginInstance& instance) { return present(instance.teamID); }));
    });

    // A vendor name recurs in every file of its vendor: it is kept once, with its key made once, and the lists
    // by key hold that one copy.
    struct Kept {
        const std::string* name = nullptr;
        std::string key;                                    // what `byKey` is keyed by
        std::vector<const std::string*>* sameKey = nullptr; // the list of the name's key; null for the empty key
    };
    std::unordered_map<std::string_view, Kept> kept;
    NameLists byKey;
    Kept* lastName = nullptr; // files of one vendor mostly come one after another
    for (const auto& instance : instances) {
        const std::string* found = directoryName(instance);
        if (!found) continue;
        if (!lastName || *lastName->name != *found) {
            auto [entry, isNew] = kept.try_emplace(*found);
            lastName = &entry->second;
            if (isNew) {
                lastName->name = found;
                lastName->key = NameKey::make(*found);
                // A name without any letter or number has no key to be spelled under.
                if (!lastName->key.empty()) lastName->sameKey = &byKey[lastName->key];
            }
        }
        if (lastName->sameKey) lastName->sameKey->push_back(lastName->name);
    }
    spellingByKey_ = mergeVariants(byKey);
    vendorByDomain_ = byDomain.get();
    vendorByTeam_ = byTeam.get();
}

VendorDirectory::TextMap VendorDirectory::mergeVariants(const NameLists& namesByKey) {
    struct Key {
        std::string_view text;
        size_t length;
        size_t names;
        const std::string* spelling; // the most frequent name at first, then what merges make it
        bool ascii;                  // plain order of two ASCII keys is their byte order
    };
    std::vector<Key> keys;
    keys.reserve(namesByKey.size());
    for (const auto& [key, names] : namesByKey)
        if (const std::string* spelling = mostFrequentKeptOnce(names))
            keys.push_back({key, Characters::count(key), names.size(), spelling,
                            std::all_of(key.begin(), key.end(), [](char c) { return (c & 0x80) == 0; })});
    // Shortest first; keys of one length in plain string order, so the merges never depend on input order.
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.length != b.length) return a.length < b.length;
        if (a.ascii && b.ascii) return a.text < b.text;
        if (Unicode::plainLess(a.text, b.text)) return true;
        if (Unicode::plainLess(b.text, a.text)) return false;
        return a.text < b.text;
    });

    // Every key with its place in that order, in byte order.
    std::vector<std::pair<std::string_view, size_t>> positionOf;
    positionOf.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) positionOf.emplace_back(keys[i].text, i);
    std::sort(positionOf.begin(), positionOf.end());

    std::vector<size_t> longer;
    for (size_t s = 0; s < keys.size(); ++s) {
        Key& shorter = keys[s];
        if (shorter.length <= maxUnmergedKeyLength) continue;
        // The keys that begin with the shorter one lie together in byte order (keys are composed forms, so a
        // key that begins with another character by character also does byte by byte); they merge in the
        // order of lengths.
        const std::string_view prefix = shorter.text;
        longer.clear();
        auto it = std::upper_bound(positionOf.begin(), positionOf.end(), prefix,
                                   [](std::string_view p, const auto& entry) { return p < entry.first; });
        for (; it != positionOf.end() && it->first.starts_with(prefix); ++it)
            if (it->second > s && Characters::hasPrefix(it->first, prefix)) longer.push_back(it->second);
        std::sort(longer.begin(), longer.end());
        for (const size_t l : longer) {
            const std::string* spelling = shorter.names >= keys[l].names ? shorter.spelling : keys[l].spelling;
            shorter.spelling = spelling;
            keys[l].spelling = spelling;
        }
    }

    std::vector<std::pair<std::string_view, const std::string*>> spellings;
    spellings.reserve(keys.size());
    for (const Key& key : keys) spellings.emplace_back(key.text, key.spelling);
    std::sort(spellings.begin(), spellings.end());
    TextMap result;
    for (const auto& [key, spelling] : spellings) result.emplace_hint(result.end(), key, *spelling);
    return result;
}

bool VendorDirectory::signerMatchesDomain(const std::string& certificate, const std::optional<std::string>& domain) {
    if (!domain) return true;
    const std::string c = NameKey::make(certificate);
    const std::string d = NameKey::make(*domain);
    if (!c.empty() && !d.empty() && (c.find(d) != std::string::npos || d.find(c) != std::string::npos)) return true;
    return firstCharacters(c, 4) == firstCharacters(d, 4);
}

std::optional<VendorDirectory::Choice> VendorDirectory::bestVendor(const PluginInstance& instance) const {
    const auto& evidence = instance.vendorEvidence;
    const std::string* domain = present(evidence.domain);
    const std::string* team = present(instance.teamID);
    const std::string* certificate = present(evidence.certificate);

    if (const auto* declared = present(evidence.declared)) return Choice{*declared, 0};
    if (const auto* folder = present(evidence.folder)) return Choice{*folder, 1};
    if (domain)
        if (auto it = vendorByDomain_.find(*domain); it != vendorByDomain_.end()) return Choice{it->second, 2};
    if (const auto* copyright = present(evidence.copyright)) return Choice{*copyright, 3};
    if (certificate && signerMatchesDomain(*certificate, domain ? std::optional(*domain) : std::nullopt))
        return Choice{*certificate, 4};
    if (team)
        if (auto it = vendorByTeam_.find(*team); it != vendorByTeam_.end()) return Choice{it->second, 5};
    if (domain) return Choice{domainDisplayName(*domain), 6};
    if (certificate) return Choice{*certificate, 7};
    return std::nullopt;
}

ResolvedInstance VendorDirectory::resolve(const PluginInstance& instance) const {
    ResolvedInstance resolved;
    if (auto choice = bestVendor(instance)) {
        const auto spelling = spellingByKey_.find(NameKey::make(choice->name));
        resolved.vendor = spelling != spellingByKey_.end() ? spelling->second : choice->name;
        resolved.vendorRank = choice->rank;
    }

    const auto& evidence = instance.vendorEvidence;
    for (const auto* text : {present(resolved.vendor), present(evidence.declared), present(evidence.certificate),
                             present(evidence.copyright), present(evidence.domain)}) {
        if (!text) continue;
        if (auto key = NameKey::make(*text); !key.empty()) resolved.identities.insert(std::move(key));
    }
    if (const auto* team = present(instance.teamID)) resolved.identities.insert(*team);

    resolved.baseName = NameKey::stripFormatSuffix(instance.fileName);
    resolved.declaredName = instance.declaredName;

    const auto addNameKey = [&](const std::string& name) {
        const std::string key = NameKey::make(Characters::trimmedOfSpaces(NameKey::stripFormatSuffix(name)));
        if (auto bare = NameKey::withoutVendorPrefixIn(key, resolved.identities); !bare.empty())
            resolved.nameKeys.insert(std::move(bare));
    };
    addNameKey(resolved.baseName);
    if (instance.declaredName) addNameKey(*instance.declaredName);
    // The empty key is no name: a file whose names hold no letter or number is matched with nothing.
    if (resolved.nameKeys.empty())
        if (auto key = NameKey::make(instance.fileName); !key.empty()) resolved.nameKeys.insert(std::move(key));
    return resolved;
}

} // namespace morvanel
