#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvanel {

class WorkPool;

/// The resource seal of a bundle (`_CodeSignature/CodeResources`): the `files2` list checked against the folder
/// under the `rules2` rules. A rule is a POSIX extended regular expression with a weight and flags (`omit`: not
/// sealed, `optional`: may be missing, `nested`: code with a signature of its own); the heaviest rule that matches
/// a relative path applies, and of equally heavy rules the one that checks more. What the seal lists is checked
/// whatever the rules say; what lies in the folder but is neither listed nor omitted fails the seal.
struct ResourceSeal {
    static constexpr size_t kMaxRules = 1024;
    static constexpr size_t kMaxPatternLength = 1024;
    static constexpr size_t kMaxItems = 1u << 20;
    static constexpr int kMaxDepth = 64;

    /// Verifies nested code: a bundle folder (`isBundle`) or an executable file; on success fills `cdhashes` with
    /// the code directory hashes it carries.
    using VerifyNested = std::function<std::optional<std::string>(const std::string& path, bool isBundle,
                                                                  std::vector<std::string>& cdhashes)>;

    /// nullopt when the folder `root` matches the seal at `sealPath`; otherwise where it does not. The main
    /// executable (`mainExecutable`, relative to `root`) and the `_CodeSignature` folder are not part of the seal.
    /// Sealed files are hashed on `pool`, nested code is verified on the calling thread.
    static std::optional<std::string> verify(const std::string& root, const std::string& sealPath,
                                             const std::string& mainExecutable, WorkPool& pool,
                                             const VerifyNested& verifyNested);

    /// The names in a folder in byte order; empty when it cannot be listed.
    static std::vector<std::string> entries(const std::string& folder);
};

} // namespace morvanel
