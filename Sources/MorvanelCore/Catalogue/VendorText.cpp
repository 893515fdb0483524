#include "MorvanelCore/Catalogue/VendorText.h"

#include "MorvanelCore/Support/Characters.h"
#include "MorvanelCore/Support/NameKey.h"
#include "MorvanelCore/Support/Regex.h"
#include "MorvanelCore/Support/Unicode.h"

#include <vector>

namespace morvanel {
namespace {

const Regex& copyrightRegex() {
    static const Regex regex(VendorText::copyrightPattern, Regex::Case::insensitive);
    return regex;
}

const Regex& rightsRegex() {
    static const Regex regex(VendorText::rightsPattern, Regex::Case::insensitive);
    return regex;
}

const Regex& teamIdentifierRegex() {
    static const Regex regex(VendorText::teamIdentifierPattern, Regex::Case::sensitive);
    return regex;
}

/// The text without the match, if the pattern matches in it.
std::string removingFirstMatch(const Regex& regex, std::string_view input) {
    // Offsets of a match are those of the repaired text.
    std::string text = Unicode::lossyUTF8(input);
    if (const auto m = regex.firstMatch(text)) text.erase(m->begin, m->end - m->begin);
    return text;
}

} // namespace

const std::set<std::string, std::less<>>& VendorText::domainNoise() {
    static const std::set<std::string, std::less<>> words{
        "com", "org",       "net", "co",   "io",  "dev",    "de",      "at",   "jp",          "fr",
        "uk",  "it",        "se",  "nl",   "ch",  "us",     "ca",      "au",   "audio",       "app",
        "www", "audiounit", "vst", "vst3", "aax", "plugin", "plugins", "juce", "yourcompany", "mycompany"};
    return words;
}

std::optional<std::string> VendorText::clean(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string current = Characters::trimmed(*text);
    if (current.empty()) return std::nullopt;
    for (int pass = 0; pass < kMaxRemovedLegalForms; ++pass) {
        const std::string lower = Unicode::lowercased(current);
        bool removed = false;
        for (const auto suffix : legalSuffixes) {
            // The forms are ASCII, and in lower case no other character is canonically equal to one of theirs:
            // a text that does not end in the form's bytes cannot end in its characters.
            if (!std::string_view(lower).ends_with(suffix)) continue;
            const std::string s(suffix);
            if (Characters::hasSuffix(lower, " " + s) || Characters::hasSuffix(lower, "," + s)) {
                // The separator stays; the trimming below takes it off.
                current = Characters::trimmedOfSpaces(Characters::dropLast(current, Characters::count(s)), true);
                removed = true;
                break;
            }
        }
        if (!removed) break;
    }
    if (current.empty()) return std::nullopt;
    return current;
}

std::optional<std::string> VendorText::fromCertificateSummary(std::string_view summary) {
    const size_t colon = summary.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string organisation = Characters::trimmedOfSpaces(summary.substr(colon + 1));
    return clean(removingFirstMatch(teamIdentifierRegex(), organisation));
}

std::optional<std::string> VendorText::fromCopyright(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto match = copyrightRegex().firstMatch(*text);
    if (!match || match->groups.size() < 2 || !match->groups[1]) return std::nullopt;
    const auto owner = clean(removingFirstMatch(rightsRegex(), *match->groups[1]));
    if (!owner) return std::nullopt;
    const auto characters = Characters::split(*owner);
    if (characters.size() <= 1 || !Characters::isLetter(characters.front())) return std::nullopt;
    if (domainNoise().count(NameKey::make(*owner))) return std::nullopt;
    return owner;
}

std::optional<std::string> VendorText::domainToken(const std::optional<std::string>& bundleID) {
    if (!bundleID) return std::nullopt;
    const std::string lower = Unicode::lowercased(*bundleID);
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= lower.size()) {
        const size_t dot = lower.find('.', start);
        const size_t end = dot == std::string::npos ? lower.size() : dot;
        if (end > start) pieces.push_back(lower.substr(start, end - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (pieces.size() < 3) return std::nullopt;
    for (size_t i = 0; i + 1 < pieces.size(); ++i)
        if (!domainNoise().count(pieces[i]) && pieces[i].find(' ') == std::string::npos) return pieces[i];
    return std::nullopt;
}

} // namespace morvanel
