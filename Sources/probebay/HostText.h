#pragma once

#include "MorvanelCore/Support/Localization.h"

#include <string>
#include <string_view>
#include <vector>

namespace morvanel::probebay {

/// The host's own text tables, keyed by the English text. `T` (below) is the one entry point; these are the
/// steps it is made of.
class HostText {
public:
    using Table = Localization::Table;

    /// MVNL_LANGUAGE when it is set (also when empty), else the first of the locale's languages that the host
    /// carries ("en" when none is).
    static std::string preferredLanguage();
    /// The table of a language ("de", "de_DE.UTF-8"), or none (English, or a language without a table).
    static const Table* tableFor(std::string_view language);
    /// The translation of `key` (the key itself without one) with every "%@" replaced by `argument`, in one pass.
    static std::string lookUp(const Table* table, std::string_view key, std::string_view argument);
    static std::string substitute(std::string_view text, std::string_view argument);
    /// Every table the host carries, by language.
    static const std::vector<std::pair<std::string, Table>>& tables();
};

/// The user-visible text for an English key, with every "%@" replaced by `argument` (an argument that is not
/// valid UTF-8 counts as empty). The table is chosen by MVNL_LANGUAGE, else by the locale.
std::string T(std::string_view key, std::string_view argument = {});

} // namespace morvanel::probebay
