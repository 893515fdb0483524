#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace morvanel {

/// The one way the application's stores (the history, the test results, the kind answers) replace their file.
struct StoreFile {
    /// Damaged copies of one store kept beside it at the most; past that a save fails rather than lose one.
    static constexpr int kMaxDamagedCopies = 1000;

    /// Where the n-th damaged copy of `file` is kept, n from 1: `<file>.damaged`, then `<file>.damaged-2`, ...
    static std::string damagedCopy(const std::string& file, int n);

    /// Writes `bytes` to `file` atomically, creating its folders. A regular file that is there but does not decode
    /// (`decodes` says no, it is larger than `maxBytes`, or it cannot be read) is first moved aside under a name of
    /// its own, the first free `damagedCopy`, so every damaged file is kept and none replaces an earlier one.
    /// Returns false with the reason in `error` when either step fails; the file then stays as it was.
    static bool replace(const std::string& file, const std::string& bytes, size_t maxBytes,
                        const std::function<bool(std::string_view)>& decodes, std::string* error = nullptr);
};

} // namespace morvanel
