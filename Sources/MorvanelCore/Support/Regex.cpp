#include "MorvanelCore/Support/Regex.h"

#include "MorvanelCore/Support/Unicode.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

namespace morvanel {

struct Regex::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

struct UTextCloser {
    void operator()(UText* t) const { utext_close(t); }
};

/// Runs `body` with a fresh matcher over `text` (valid UTF-8), or returns nullopt when one cannot be made.
template <typename Body>
auto withMatcher(const icu::RegexPattern& pattern, const std::string& text, Body body)
    -> std::optional<decltype(body(std::declval<icu::RegexMatcher&>()))> {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, UTextCloser> ut(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    if (U_FAILURE(status)) return std::nullopt;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(status));
    if (U_FAILURE(status) || !matcher) return std::nullopt;
    matcher->reset(ut.get());
    matcher->setTimeLimit(Regex::kTimeLimit, status);
    if (U_FAILURE(status)) return std::nullopt;
    return body(*matcher);
}

} // namespace

Regex::Regex(std::string_view pattern, Case caseRule) : impl_(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const auto source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    const uint32_t flags = caseRule == Case::insensitive ? UREGEX_CASE_INSENSITIVE : 0;
    impl_->pattern.reset(icu::RegexPattern::compile(source, flags, parseError, status));
    if (U_FAILURE(status)) impl_->pattern.reset();
}

Regex::~Regex() = default;

bool Regex::isValid() const {
    return impl_->pattern != nullptr;
}

namespace {

/// The match the matcher stands on, its offsets checked against `text`.
std::optional<Regex::Match> currentMatch(icu::RegexMatcher& m, const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    Regex::Match match;
    const int32_t count = m.groupCount();
    for (int32_t g = 0; g <= count; ++g) {
        const int64_t s = m.start64(g, status);
        const int64_t e = m.end64(g, status);
        if (U_FAILURE(status)) return std::nullopt;
        if (s < 0 || e < s || static_cast<size_t>(e) > text.size()) {
            match.groups.emplace_back();
        } else {
            match.groups.emplace_back(text.substr(static_cast<size_t>(s), static_cast<size_t>(e - s)));
        }
        if (g == 0) {
            match.begin = static_cast<size_t>(std::max<int64_t>(s, 0));
            match.end = static_cast<size_t>(std::max<int64_t>(e, 0));
        }
    }
    return match;
}

} // namespace

std::optional<Regex::Match> Regex::firstMatch(std::string_view input) const {
    if (!impl_->pattern) return std::nullopt;
    const std::string text = Unicode::lossyUTF8(input);
    auto found = withMatcher(*impl_->pattern, text, [&](icu::RegexMatcher& m) -> std::optional<Match> {
        UErrorCode status = U_ZERO_ERROR;
        if (!m.find(status) || U_FAILURE(status)) return std::nullopt;
        return currentMatch(m, text);
    });
    return found ? std::move(*found) : std::nullopt;
}

std::vector<Regex::Match> Regex::allMatches(std::string_view input) const {
    if (!impl_->pattern) return {};
    const std::string text = Unicode::lossyUTF8(input);
    auto found = withMatcher(*impl_->pattern, text, [&](icu::RegexMatcher& m) {
        std::vector<Match> out;
        UErrorCode status = U_ZERO_ERROR;
        while (m.find(status) && U_SUCCESS(status)) {
            auto match = currentMatch(m, text);
            if (!match) break;
            out.push_back(std::move(*match));
        }
        return out;
    });
    return found ? std::move(*found) : std::vector<Match>{};
}

bool Regex::matchesWhole(std::string_view input) const {
    if (!impl_->pattern) return false;
    const std::string text = Unicode::lossyUTF8(input);
    auto found = withMatcher(*impl_->pattern, text, [](icu::RegexMatcher& m) {
        UErrorCode status = U_ZERO_ERROR;
        const bool ok = m.matches(status);
        return ok && U_SUCCESS(status);
    });
    return found.value_or(false);
}

} // namespace morvanel
