#pragma once

#include <string>

namespace morvanel {

/// The progress of a running kind recognition.
struct Recognition {
    int total = 0;       ///< files to ask, fixed at the start
    int done = 0;        ///< files whose query has ended, with or without an answer
    std::string current; ///< "<file name> · <format label>" of the file asked now; empty before the first

    bool operator==(const Recognition&) const = default;
};

} // namespace morvanel
