#pragma once

// A test-only code signer: replaces the embedded signature of a thin 64-bit little-endian Mach-O file with a
// SuperBlob holding a CodeDirectory (identifier, team identifier, page hashes; SHA-256 unless told otherwise, and
// alternate CodeDirectories on request), an empty requirements set and a CMS signature made with a throw-away
// certificate chain (a root and the signing leaf). It also seals bundles (`_CodeSignature/CodeResources`) the way
// the platform's signer lays them out, so bundles built by the tests verify.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace morvanel::test {

/// Who the test signer claims to be.
struct SigningIdentity {
    std::string identifier = "com.foobar.synth";
    std::string teamIdentifier = "ABCDE12345"; ///< empty: no team identifier in the CodeDirectory
    std::string commonName = "Developer ID Application: Foo Bar Ltd (ABCDE12345)";
    std::string organizationalUnit = "ABCDE12345";
    std::string organization = "Foo Bar Ltd";
    bool withCertificates = true; ///< false: an empty CMS wrapper (ad-hoc)
};

/// What a signature binds and how it hashes.
struct SignatureOptions {
    std::filesystem::path infoPlist;    ///< bound in special slot -1 when not empty
    std::filesystem::path resourceSeal; ///< bound in special slot -3 when not empty
    /// Hash types of the CodeDirectories (1 SHA-1, 2 SHA-256, 3 truncated SHA-256, 4 SHA-384): the first is the
    /// primary one, the others are alternates.
    std::vector<uint8_t> hashTypes{2};
    int pageShift = 12;
    std::string entitlements; ///< an entitlements blob (slot 5) with this text, bound in slot -5, when not empty
    /// With alternates, whether the CMS signature lists every CodeDirectory's hash (as the platform's signer does).
    bool listCDHashes = true;
};

struct TestSigner {
    /// Signs the thin Mach-O file `input` into `output` (may be the same path); throws std::runtime_error when
    /// `input` is not a thin 64-bit little-endian Mach-O file with a code signature load command.
    static void sign(const std::filesystem::path& input, const std::filesystem::path& output,
                     const SigningIdentity& identity = SigningIdentity(),
                     const SignatureOptions& options = SignatureOptions());

    /// The primary CodeDirectory hash (20 bytes) of a signed thin file, or of the arm64 slice of a universal one.
    static std::string cdhash(const std::filesystem::path& path);

    /// Writes `root/_CodeSignature/CodeResources` for the bundle content at `root` (its Contents folder, or the
    /// current version of a framework) with the platform's standard rules: Info.plist and .DS_Store omitted,
    /// localisations optional, bundles under Frameworks/ and PlugIns/ and code in MacOS/ nested (by the cdhash of
    /// their main executable), links by their target, everything else by its SHA-1 and SHA-256. The main
    /// executable `mainExecutable` (relative to `root`) is left out.
    static std::filesystem::path sealBundle(const std::filesystem::path& root, const std::string& mainExecutable);
};

} // namespace morvanel::test
