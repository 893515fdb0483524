#pragma once

// Code-signing information of an executable, read from the signature embedded in its Mach-O image: the
// CodeDirectory for the identifier, team identifier and flags, and the CMS blob for the certificates. Nothing is
// verified here; this only tells what the signature claims. A platform with its own code-signing service can
// swap this one file pair.

#include "MorvanelCore/MachO/LoadCommands.h"
#include "MorvanelCore/Model/CPUArch.h"
#include "MorvanelCore/Model/SignatureKind.h"
#include "MorvanelCore/Support/RegularFile.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace morvanel {

/// What the embedded signature of one executable says.
struct SigningInformation {
    /// `unsigned_` without a signature, `adHoc` when signed without certificates, `developerID` with at least one
    /// certificate, `unknown` when the file or its signature can't be read.
    SignatureKind kind = SignatureKind::unknown;
    std::optional<std::string> identifier;     ///< the CodeDirectory's identifier
    std::optional<std::string> teamIdentifier; ///< the CodeDirectory's team identifier, when it carries one
    uint32_t codeDirectoryFlags = 0;           ///< e.g. 0x2 for an ad-hoc signature, 0x20000 when the linker signed
    size_t certificateCount = 0;
    std::optional<std::string> leafSummary;      ///< subject summary (common name) of the signing certificate
    std::optional<std::string> leafOrganization; ///< organisation (O) of the signing certificate
    /// Where reading stopped, for `unknown` (e.g. "load command 3 extends past the load commands"); empty
    /// otherwise. For tests and diagnostics only.
    std::string failure;

    bool isAdHocFlagSet() const { return (codeDirectoryFlags & 0x2) != 0; }
};

struct CodeSigning {
    static constexpr uint32_t kMaxLoadCommands = LoadCommands::kMaxLoadCommands;
    static constexpr uint32_t kMaxLoadCommandBytes = LoadCommands::kMaxLoadCommandBytes;
    static constexpr uint32_t kMaxSignatureBytes = 16u << 20;
    static constexpr uint32_t kMaxBlobs = 64;
    static constexpr size_t kMaxIdentifierLength = 1024;
    static constexpr size_t kMaxCMSBytes = 1u << 20;
    static constexpr int kMaxCertificates = 32;
    static constexpr size_t kMaxSummaryLength = 1024;

    /// The signing information of the executable file at `path` (for a bundle, pass its main executable). Of a
    /// universal file, the slice of `machine` is read, else the first slice. Never fails: problems give `unknown`.
    static SigningInformation read(const std::string& path, CPUArch machine);
    /// The same for this machine.
    static SigningInformation read(const std::string& path);
    /// The same from a file already open, whose first bytes (at most `MachOReader::kHeaderReadLimit`, as read
    /// from offset 0) are `head`: what lies inside them is not read again.
    static SigningInformation read(const RegularFile& file, std::span<const uint8_t> head, CPUArch machine);
    /// The same from a whole image in memory.
    static SigningInformation read(std::span<const uint8_t> image, CPUArch machine);
};

} // namespace morvanel
