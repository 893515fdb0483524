#pragma once

// Our own check of an embedded code signature, in place of the platform's signature tool: for every slice of an
// executable, every page hash of every CodeDirectory, the special slots (Info.plist, requirements, resource seal,
// entitlements, launch constraints), and the CMS signature over the CodeDirectory; for a bundle, its resource
// seal and, recursively, the nested code it seals. Trust is not checked: the certificate chain is not followed to
// any root, so a signature made with any key verifies as long as everything it covers is intact. Where the
// platform's rule is unclear this side is stricter: it refuses anything it cannot check.

#include "MorvanelCore/Platform/SignatureChecker.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvanel {

class WorkPool;

struct CodeSignatureVerifier {
    static constexpr uint32_t kMaxSignatureBytes = 16u << 20;
    static constexpr uint32_t kMaxBlobs = 64;
    static constexpr uint32_t kMaxSpecialSlots = 64;
    static constexpr size_t kMaxCMSBytes = 1u << 20;
    static constexpr size_t kMaxInfoPlistBytes = 8u << 20;
    /// Bundles nested deeper than this inside one another are refused.
    static constexpr int kMaxNesting = 16;

    /// What a bundle's main executable must bind in its special slots; every other slot of these must be empty.
    struct Bound {
        std::optional<std::string> infoPlist;    ///< path of the Info.plist bound in slot -1
        std::optional<std::string> resourceSeal; ///< path of the resource seal bound in slot -3
    };

    /// nullopt when the signature of the bundle or file at `path` verifies; otherwise where it failed
    /// ("Contents/MacOS/Synth: slice 1: page 3 does not match its hash").
    static std::optional<std::string> failure(const std::string& path);
    static bool isValid(const std::string& path) { return !failure(path); }

    /// Verifies the executable file at `path` (every slice), which binds what `bound` names, hashing on `pool`.
    /// On success fills `cdhashes` with the 20-byte code directory hash of every CodeDirectory of every slice.
    static std::optional<std::string> verifyExecutable(const std::string& path, const Bound& bound,
                                                       std::vector<std::string>& cdhashes, WorkPool& pool);
    /// Verifies the bundle folder at `path` at nesting `depth`, hashing on `pool`; fills `cdhashes` with its main
    /// executable's.
    static std::optional<std::string> verifyBundle(const std::string& path, int depth,
                                                   std::vector<std::string>& cdhashes, WorkPool& pool);
};

/// The application's signature check for reduced copies.
class CodesignChecker final : public SignatureChecker {
public:
    bool isValid(const std::string& path) const override { return CodeSignatureVerifier::isValid(path); }
};

} // namespace morvanel
