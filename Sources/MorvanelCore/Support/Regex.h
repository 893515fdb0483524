#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvanel {

/// A regular expression in ICU syntax, compiled once and usable from any thread at the same time (each search
/// makes its own matcher). Text is UTF-8; offsets are byte offsets into it. Invalid UTF-8 is repaired with
/// U+FFFD before matching, so offsets are those of the repaired text.
///
/// Every search is bounded in time: a search that runs past `kTimeLimit` steps (about a second) counts as
/// no match, so hostile text cannot hang a caller.
class Regex {
public:
    enum class Case { sensitive, insensitive };

    /// Matching steps allowed per search, in ICU's units (roughly milliseconds).
    static constexpr int kTimeLimit = 1000;

    struct Match {
        size_t begin = 0; ///< byte offset of the whole match
        size_t end = 0;
        /// Group 0 is the whole match; a group that took no part in the match is absent.
        std::vector<std::optional<std::string>> groups;
    };

    /// A pattern that does not compile leaves the expression invalid: it then never matches.
    Regex(std::string_view pattern, Case caseRule);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    bool isValid() const;
    /// The leftmost match in the whole text.
    std::optional<Match> firstMatch(std::string_view text) const;
    /// Every match, left to right and without overlaps, found by one matcher walking the text once (each search
    /// bounded as above; a search that runs out of time ends the list).
    std::vector<Match> allMatches(std::string_view text) const;
    /// Whether the pattern matches the text as a whole.
    bool matchesWhole(std::string_view text) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace morvanel
