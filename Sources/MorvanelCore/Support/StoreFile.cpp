#include "MorvanelCore/Support/StoreFile.h"

#include "MorvanelCore/Support/FileBytes.h"
#include "MorvanelCore/Support/FileRename.h"
#include "MorvanelCore/Support/JsonWriter.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace morvanel {

std::string StoreFile::damagedCopy(const std::string& file, int n) {
    return n <= 1 ? file + ".damaged" : fmt::format("{}.damaged-{}", file, n);
}

bool StoreFile::replace(const std::string& file, const std::string& bytes, size_t maxBytes,
                        const std::function<bool(std::string_view)>& decodes, std::string* error) {
    // A file that is there but does not decode (damaged, too large, written by a newer version, unreadable) is
    // kept aside instead of being replaced: loading it gave nothing, so saving over it would lose all it holds.
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        const auto text = FileBytes::whole(file, maxBytes);
        if (!text || !decodes(*text)) {
            int failure = EEXIST;
            for (int n = 1; n <= kMaxDamagedCopies && failure == EEXIST; ++n)
                failure = FileRename::withoutReplacing(file, damagedCopy(file, n));
            if (failure != 0) {
                if (error) *error = fmt::format("cannot move {} aside: {}", file, std::strerror(failure));
                return false;
            }
        }
    }
    return writeFileAtomically(file, bytes, error);
}

} // namespace morvanel
