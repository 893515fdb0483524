#include "MorvanelCore/Support/VersionText.h"

#include "MorvanelCore/Support/Characters.h"
#include "MorvanelCore/Support/Regex.h"

#include <algorithm>
#include <limits>

namespace morvanel {
namespace {

const Regex& placeholderRegex() {
    static const Regex regex(VersionText::placeholderPattern, Regex::Case::sensitive);
    return regex;
}

const Regex& tokenRegex() {
    static const Regex regex(VersionText::tokenPattern, Regex::Case::sensitive);
    return regex;
}

/// ASCII decimal digits only; nullopt for anything else or beyond the 64-bit range.
std::optional<int64_t> parseDecimal(std::string_view piece) {
    if (piece.empty()) return std::nullopt;
    int64_t value = 0;
    for (const char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

VersionText::Cleaned VersionText::clean(const std::optional<std::string>& text) {
    if (!text) return {};
    const std::string trimmed = Characters::trimmed(*text);
    if (trimmed.empty()) return {};
    if (trimmed.find("$(") != std::string::npos || trimmed.find("${") != std::string::npos) return {std::nullopt, true};
    if (placeholderRegex().matchesWhole(trimmed)) return {std::nullopt, true};
    const auto characters = Characters::split(trimmed);
    if (std::none_of(characters.begin(), characters.end(), [](const auto& c) { return Characters::isNumber(c); }))
        return {std::nullopt, true};
    return {versionToken(trimmed), false};
}

std::string VersionText::versionToken(std::string_view trimmed) {
    std::vector<std::string> pieces;
    std::string current;
    for (const auto& c : Characters::split(trimmed)) {
        if (Characters::isWhitespace(c)) {
            if (!current.empty()) pieces.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    if (pieces.size() < 2) return std::string(trimmed);
    for (const auto& piece : pieces)
        if (tokenRegex().matchesWhole(piece)) return piece;
    return std::string(trimmed);
}

std::vector<int64_t> VersionText::numericParts(std::string_view text) {
    // The first run of characters that are numbers or ".".
    std::string run;
    bool inRun = false;
    for (const auto& c : Characters::split(text)) {
        const bool part = c == "." || Characters::isNumber(c);
        if (part) {
            inRun = true;
            run += c;
        } else if (inRun) {
            break;
        }
    }
    std::vector<int64_t> parts;
    size_t start = 0;
    while (start <= run.size()) {
        const size_t dot = run.find('.', start);
        const std::string_view piece =
            std::string_view(run).substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!piece.empty()) {
            const auto value = parseDecimal(piece);
            if (!value) break;
            parts.push_back(*value);
        }
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    while (!parts.empty() && parts.back() == 0) parts.pop_back();
    return parts;
}

bool VersionText::isOlder(std::string_view a, std::string_view than) {
    const auto pa = numericParts(a);
    const auto pb = numericParts(than);
    if (pa.empty() || pb.empty()) return false;
    return std::lexicographical_compare(pa.begin(), pa.end(), pb.begin(), pb.end());
}

bool VersionText::equivalent(std::string_view a, std::string_view b) {
    return numericParts(a) == numericParts(b);
}

} // namespace morvanel
